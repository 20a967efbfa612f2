// The network side's registry of session information records: it creates every record, gives
// each its session ID and finds records again; going offline ends every session through it, and
// the network's shut-down closes the accept servers and empties it. It never keeps a record alive:
// an expired entry keeps its ID taken until Shutdown, for the latest kMaxGoneRecords records gone
// (partners open sessions without end, and every lookup walks the entries). It also owns the OS
// session control and the accept server of direct LAN connections, which the machine settings
// open and close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <mutex>
#include <utility>
#include <vector>

namespace rdasiolib {
class CAcceptServer;
class RemoteSession;
}

namespace rdnetwork {

class OSSessionControl;
class RDSessionInformation;

class RDSessionInformationManager {
public:
    // Where direct LAN connections are accepted; the machine setting
    // MachineSettings::kLanAcceptServerPort moves the port (tests).
    static constexpr const char* kLanListenIP = "0.0.0.0";
    static constexpr uint16_t kLanPort = 5938;
    // The port of direct LAN connections, on both sides: kLanPort unless the machine settings move it.
    static uint16_t LanPort();
    // About how many records that have gone are still known by their IDs, besides the live ones.
    static constexpr std::size_t kMaxGoneRecords = 1024;

    RDSessionInformationManager();
    virtual ~RDSessionInformationManager();
    RDSessionInformationManager(const RDSessionInformationManager&) = delete;
    RDSessionInformationManager& operator=(const RDSessionInformationManager&) = delete;

    // Makes the one registry the first time, with its OS session control; any thread.
    static void CreateInstance();
    // Empty until CreateInstance.
    static std::shared_ptr<RDSessionInformationManager> GetInstance();
    // The machine settings' hook for the LAN settings: makes the registry when needed, then opens
    // or closes its LAN accept server.
    static void RunLanAcceptServer(bool open);

    // Makes this platform's OS session control, in place of the one before.
    virtual void CreateOSSessionControl();
    // Empty until CreateOSSessionControl.
    OSSessionControl* GetOSSessionControl() const { return m_OSSessionControl.get(); }

    // A new record with all its members, under the requested ID unless that is 0 or taken (even
    // by a record already gone); then under a fresh random one.
    std::shared_ptr<RDSessionInformation> CreateSession(uint32_t requestedID);
    // The flag tells whether the ID was ever given out: a record already gone answers an empty
    // pointer with true, an unknown ID (logged) an empty pointer with false.
    std::pair<std::shared_ptr<RDSessionInformation>, bool> FindSessionByRDSessionID(uint32_t id);
    // The live record of the lowest ID whose meeting has that number; none (logged) otherwise.
    std::pair<std::shared_ptr<RDSessionInformation>, bool> FindSessionByRDMeetingID(uint32_t meetingNumber);
    // The live records of that OS session (of every one for -1), by ascending ID.
    std::vector<std::shared_ptr<RDSessionInformation>> GetSessions(int32_t osSession);
    // The live record whose transport session this is, never one that only carries an admission
    // on it; none otherwise.
    std::shared_ptr<RDSessionInformation> FindSessionByRemoteSession(const rdasiolib::RemoteSession* session);
    // Live records whose transport session still has a carrier that is not ending; admissions
    // are not sessions of their own.
    std::size_t CountActiveSessions();

    // Asks every live record's session to end with the reason.
    void EndAllSessions(uint32_t reason);
    // Once per ended session, with its OS session: a desktop process of an OS session left without
    // an open incoming session is told to end, and the end of the last open session goes to the
    // OS session control.
    void SessionEnded(int32_t osSession);
    // The desktop process of the OS session is told to end unless an open incoming session of
    // that OS session still needs it.
    static void StopDesktopProcessIfUnused(int32_t osSession);

    // Opens the LAN accept server unless it runs; a failure to listen is logged and leaves it
    // closed, so that the next call tries again.
    void CreateLanAcceptServer();
    void StopLanAcceptServer();
    // Null while the LAN accept server is closed.
    std::shared_ptr<rdasiolib::CAcceptServer> GetLanAcceptServer() const;
    // Why the last start of the LAN listener failed ("port 5938: ..."), empty while it listens or
    // was never asked to.
    std::string LanListenProblem() const;

    // The network's stop: closes every accept server, then forgets every record.
    void Shutdown();
    // Empties the process-wide list of accept servers.
    void ClearAcceptServers();

protected:
    void SetOSSessionControl(std::unique_ptr<OSSessionControl> control);

private:
    // False for 0 and for an ID that is taken.
    bool Reserve(uint32_t id);
    // Under the map lock: a few steps through the stored IDs, oldest first, that forget the
    // entries of records gone beyond the bound.
    void ForgetOldGoneRecords();

    std::unique_ptr<OSSessionControl> m_OSSessionControl;
    std::mutex m_MapLock;
    std::map<uint32_t, std::weak_ptr<RDSessionInformation>> m_Sessions;
    // The IDs of the stored records, in the order they were stored.
    std::deque<uint32_t> m_Stored;
    mutable std::mutex m_LanLock;
    std::weak_ptr<rdasiolib::CAcceptServer> m_LanAcceptServer;
    std::string m_LanProblem;
};

} // namespace rdnetwork
