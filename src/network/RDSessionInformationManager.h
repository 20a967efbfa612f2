// The network side's registry of session information records: it creates every record, gives
// each its session ID and finds records again; going offline ends every session through it, and
// the network's shut-down closes the accept servers and empties it. It never keeps a record alive:
// an expired entry keeps its ID taken until Shutdown.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace rdnetwork {

class RDSessionInformation;

class RDSessionInformationManager {
public:
    RDSessionInformationManager() = default;
    virtual ~RDSessionInformationManager() = default;
    RDSessionInformationManager(const RDSessionInformationManager&) = delete;
    RDSessionInformationManager& operator=(const RDSessionInformationManager&) = delete;

    // Makes the one registry the first time; any thread.
    static void CreateInstance();
    // Empty until CreateInstance.
    static std::shared_ptr<RDSessionInformationManager> GetInstance();

    // A new record with all its members, under the requested ID unless that is 0 or taken (even
    // by a record already gone); then under a fresh random one.
    std::shared_ptr<RDSessionInformation> CreateSession(uint32_t requestedID);
    // The flag tells whether the ID was ever given out: a record already gone answers an empty
    // pointer with true, an unknown ID (logged) an empty pointer with false.
    std::pair<std::shared_ptr<RDSessionInformation>, bool> FindSessionByRDSessionID(uint32_t id);
    // The live records of that OS session (of every one for -1), by ascending ID.
    std::vector<std::shared_ptr<RDSessionInformation>> GetSessions(int32_t osSession);

    // Asks every live record's session to end with the reason.
    void EndAllSessions(uint32_t reason);
    // The network's stop: closes every accept server, then forgets every record.
    void Shutdown();
    // Empties the process-wide list of accept servers.
    void ClearAcceptServers();

private:
    // False for 0 and for an ID that is taken.
    bool Reserve(uint32_t id);

    std::mutex m_MapLock;
    std::map<uint32_t, std::weak_ptr<RDSessionInformation>> m_Sessions;
};

} // namespace rdnetwork
