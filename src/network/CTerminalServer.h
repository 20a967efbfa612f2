// The network process's table of the operating-system user sessions in which the product's local
// processes run, one record per session (its user ID and the Halvorn ID it answers to), and the
// console session remembered when the network started. It tells the keep-alive channel which
// session a command for a Halvorn ID belongs to. One process-wide object; tests put their own in.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace rdnetwork {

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
