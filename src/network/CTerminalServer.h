// The network process's table of the operating-system user sessions in which the product's local
// processes run, one record per session (its user ID, the Halvorn ID it answers to, the GUI and
// desktop processes connected in it), and the console session remembered when the network
// started. The IPC server tells it of processes that connect and leave; it tells the keep-alive
// channel which session a command for a Halvorn ID belongs to and passes session events on to a
// session's processes. One process-wide object; tests put their own in.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rdnetwork {

// What a GUI process says of itself when it connects; kept for its session, not acted on here.
struct SessionGuiProperties {
    std::wstring GUIVersion;
    std::wstring GUIEditionTag;
    std::wstring GUILanguage;
    bool HideOnlineState = false;
    uint32_t ClientFeatureFlags = 0;
    uint32_t ExtendedFeatureFlags = 0;
};

class CTerminalServer {
public:
    struct SessionInfo {
        uint32_t SessionID = 0;
        uint32_t HalvornID = 0;
        // Set by a session that is announced to the session's processes.
        uint32_t Value = 0;
        bool HasDesktopProcess = false;
        // When the partner's side logs the user off; the earliest time point once it is called off.
        std::optional<std::chrono::system_clock::time_point> RemoteLogoffTime;
    };
    using GuiProperties = SessionGuiProperties;
    // Process types at or above this are not ones a session can hold.
    static constexpr uint32_t kFirstInvalidProcessType = 8193;
    // The target ID that stands for the console session.
    static constexpr uint32_t kConsoleTarget = 77;
    // The user ID of the console's user, -1 when there is none.
    using ConsoleUserReader = std::function<int64_t()>;

    // The default reads the console user from the system.
    explicit CTerminalServer(ConsoleUserReader consoleUser = {});
    CTerminalServer(const CTerminalServer&) = delete;
    CTerminalServer& operator=(const CTerminalServer&) = delete;

    // Never empty: setting none puts a fresh object in.
    static std::shared_ptr<CTerminalServer> GetInstance();
    static void SetInstance(std::shared_ptr<CTerminalServer> server);

    // A process has completed its announcement: its session's record (made when missing) takes the
    // machine's Halvorn ID and the process as connected; a GUI's properties are kept. Then the
    // session's current event goes to its processes. Types from kFirstInvalidProcessType on are
    // refused with a line.
    void ProcessConnected(int32_t pid, uint32_t session, uint32_t processType, const GuiProperties& gui = {});
    // A process has left: the entry that holds it goes back to none.
    void ProcessTerminated(int32_t pid);
    // The session's last logon, logoff, lock or unlock event to its connected GUI and to the
    // connected desktop process that serves it (its own, else the console session's). Any other
    // event, or none, sends nothing.
    void SendStatusInfo(int session, bool toGUI, bool toDesktop);
    // The process ID of the session's process of that type; 0 when there is none.
    int32_t GetStartedProcessID(int session, uint32_t processType) const;
    // The Halvorn ID the session's processes answer to: the machine's.
    uint32_t GetHalvornIDForSession(int session) const;
    // Whether the service started the session's GUI; false for one that connected by itself.
    bool GUIProcessStartedByService(int session);
    // The partner asked to log the session's user off less than 10 s ago.
    bool IsRemoteLogoffPending(int session) const;
    // One line per record.
    void DumpSessions() const;

    // Records (or updates) a session's record.
    void RecordSession(uint32_t session, uint32_t halvornId);
    // The console user's session, or -1.
    int GetConsoleSession() const;
    // The network's start: passes the current ID on once, then remembers the console session and
    // returns it.
    int Start();
    // The network's stop: forgets the sessions and the remembered console session.
    void Stop();
    // Passes the process-wide current ID on to the desktop processes whose recorded ID differs (to
    // every one when forced). This program starts no desktop process yet, so there is nobody to tell.
    void UpdateClientID(bool force);
    // The session a command for that ID goes to: -1 for 0; the console user's session when its
    // record answers to the ID; else the remembered console session (0 from then on when none).
    int GetSessionForHalvornID(uint32_t id);
    // The nonzero Halvorn IDs that the session records answer to, in the order of their sessions.
    std::vector<uint32_t> GetSessionIDs() const;

    // The OS session that serves a session to that target: the console user's for the console
    // target and for this computer's own ID; -1 for any other ID or without a console user.
    int GetOSSessionForTarget(uint32_t targetId, uint32_t ownId) const;
    // Logs when the session has no record.
    void SetSessionEntryValue(int osSession, uint32_t value);
    std::optional<uint32_t> GetSessionEntryValue(int osSession) const;
    // An entry for the OS session, made when its first process connects.
    void AddOSSession(int osSession);
    // Kept by the IPC server as desktop processes come and go.
    void SetDesktopProcess(int osSession, bool running);
    bool HasDesktopProcess(int osSession) const;
    // Logs when the session has no record.
    void SetRemoteLogoffTime(int osSession, std::chrono::system_clock::time_point time);
    std::optional<std::chrono::system_clock::time_point> GetRemoteLogoffTime(int osSession) const;

private:
    const ConsoleUserReader m_ConsoleUser;
    // Operations may call each other while they hold it.
    mutable std::recursive_mutex m_TableLock;
    std::map<uint32_t, SessionInfo> m_Sessions;
    int m_ConsoleSession = -1;
};

} // namespace rdnetwork
