// The network process's table of the operating-system user sessions in which the product's local
// processes run, one record per session (its user ID, the Halvorn ID it answers to, the GUI and
// desktop processes connected in it), and the console session remembered when the network
// started. The IPC server tells it of processes that connect and leave; it tells the keep-alive
// channel which session a command for a Halvorn ID belongs to, passes session events on to a
// session's processes and keeps every session's Halvorn ID the machine's. One process-wide
// object; tests put their own in.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace rdhelper {
class ProcessBase;
}

namespace rdnetwork {

// What a GUI process says of itself when it connects; kept for its session, not acted on here.
struct SessionGuiProperties {
    std::wstring GUIVersion;
    std::wstring GUIEditionTag;
    std::wstring GUILanguage;
    bool HideOnlineState = false;
    uint32_t ClientFeatureFlags = 0;
    uint32_t ExtendedFeatureFlags = 0;
    // Its DISPLAY and XAUTHORITY, checked when they came; empty when it sent none.
    std::string Display;
    std::string XAuthority;
};

class CTerminalServer {
public:
    using GuiProperties = SessionGuiProperties;

    enum class ProcessEntryState { None = 0, Started = 1, Connected = 2 };
    struct ProcessEntry {
        ProcessEntryState State = ProcessEntryState::None;
        std::shared_ptr<rdhelper::ProcessBase> Process;
    };
    // Connect states and session events; the numbers are the ones the processes know.
    static constexpr int kStateInit = 9;
    static constexpr int kEventNone = 0;
    static constexpr int kEventLogon = 5;
    static constexpr int kEventUnlock = 8;
    static constexpr int kEventLast = 9;
    // Class 1: parameter 1 carries the session event.
    static constexpr uint8_t kControlSessionStatusEvent = 39;

    struct SessionInfo {
        uint32_t SessionID = 0;
        uint32_t HalvornID = 0;
        // Nothing on this platform fills these; they are shown in the dump.
        std::wstring Name;
        std::wstring RDPClientIP;
        std::wstring RDPClientName;
        bool Console = false;
        int State = kStateInit;
        // The session's last event; nothing here changes it once the record exists.
        int DetailedState = kEventNone;
        // The account name of the user ID.
        std::wstring User;
        GuiProperties Gui;
        // By process type; looking a type up makes an entry in state None.
        std::unordered_map<uint32_t, ProcessEntry> Processes;
        // Set by a session that is announced to the session's processes.
        uint32_t Value = 0;
        // Kept by hand for sessions whose desktop process is known without its process object.
        bool HasDesktopProcess = false;
        // When the partner's side asked to log the user off, to the second; the earliest time
        // point when it never did or called it off.
        std::chrono::system_clock::time_point RemoteLogoffTime = std::chrono::system_clock::time_point::min();
    };
    // Process types at or above this are not ones a session can hold.
    static constexpr uint32_t kFirstInvalidProcessType = 8193;
    // A log-off request counts for this long: the processes that leave meanwhile leave for it.
    static constexpr std::chrono::seconds kRemoteLogoffWindow{10};
    // While the console user is not known the session IDs are refreshed again after this, then
    // after twice as long each time, up to the cap.
    static constexpr std::chrono::milliseconds kRefreshRetryFirst{100};
    static constexpr std::chrono::milliseconds kRefreshRetryCap{10000};
    // The target ID that stands for the console session.
    static constexpr uint32_t kConsoleTarget = 77;
    // The desktop process: its program, next to the running program's own executable.
    static constexpr const char* kDesktopProgram = "rondelmark-desktop";
    // Why the sessions of an OS session end whose desktop program is missing.
    static constexpr uint32_t kEndReasonNoDesktop = 7;
    // Rounds of StartDesktopInSession; before round i it waits i times the step.
    static constexpr int kStartRounds = 3;
    static constexpr std::chrono::milliseconds kStartRoundStep{100};
    // What a desktop process is started with: the program, its arguments, the user it runs as and
    // its whole environment.
    struct DesktopLaunch {
        std::string program;
        std::vector<std::string> arguments;
        uint32_t uid = 0;
        std::vector<std::string> environment;
    };
    // Starts it; the new process's ID, or 0 when none started.
    using DesktopLauncher = std::function<int32_t(const DesktopLaunch&)>;
    using Sleeper = std::function<void(std::chrono::milliseconds)>;
    // The user ID of the console's user, -1 when there is none.
    using ConsoleUserReader = std::function<int64_t()>;
    // The wall clock that log-off requests are stamped and judged by.
    using WallClockReader = std::function<std::chrono::system_clock::time_point()>;

    // The defaults read the console user from the system and the system's wall clock.
    explicit CTerminalServer(ConsoleUserReader consoleUser = {}, WallClockReader wallClock = {});
    ~CTerminalServer();
    CTerminalServer(const CTerminalServer&) = delete;
    CTerminalServer& operator=(const CTerminalServer&) = delete;

    // Never empty: setting none puts a fresh object in.
    static std::shared_ptr<CTerminalServer> GetInstance();
    static void SetInstance(std::shared_ptr<CTerminalServer> server);

    // The path of the session password's verifier that the user settings file could not take,
    // kept in the interface process's memory for its run: the desktop processes of this user
    // started afterwards find it in this variable. Set through the setter (the process's own
    // environment is not changed while other threads read it).
    static constexpr const char* kSessionVerifierCopyVariable = "RONDELMARK_SESSION_VERIFIER";
    static void SetSessionVerifierCopy(std::string path);
    static std::string SessionVerifierCopy();

    // A process has completed its announcement: its session's record (made when missing) takes the
    // machine's Halvorn ID, the account name and the process as connected; a GUI's properties are
    // kept. Then the session IDs are refreshed and the session's current event goes to its
    // processes. Types from kFirstInvalidProcessType on are refused with a line.
    void ProcessConnected(int32_t pid, uint32_t session, uint32_t processType, const GuiProperties& gui = {});
    // A process has left: the first entry that holds it goes back to none; with an OS session,
    // only an entry of that session (an ID a process announced may also be another session's).
    void ProcessTerminated(int32_t pid, int session = -1);
    // The session's last logon, logoff, lock or unlock event to its connected GUI and to the
    // connected desktop process that serves it (its own, else the console session's). Any other
    // event, or none, sends nothing.
    void SendStatusInfo(int session, bool toGUI, bool toDesktop);
    bool HasProcess(int session, uint32_t processType) const;
    bool IsProcessConnected(int session, uint32_t processType) const;
    // A GUI process in the session; a program that runs without the service as a user other than
    // root serves its own user's session itself.
    bool HasGUI(int session) const;
    // The process ID of the session's process of that type; 0 when there is none.
    int32_t GetStartedProcessID(int session, uint32_t processType) const;
    // The Halvorn ID the session's processes answer to: the machine's.
    uint32_t GetHalvornIDForSession(int session) const;
    // Whether the service started the session's GUI; false for one that connected by itself.
    bool GUIProcessStartedByService(int session);
    // The partner asked to log the session's user off less than kRemoteLogoffWindow ago.
    bool IsRemoteLogoffPending(int session) const;
    // One line per record.
    void DumpSessions() const;

    // Once the console user is known and the IPC server exists, every record whose Halvorn ID is
    // not the machine's takes it and the IPC server tells the session's processes. Until then a
    // retry timer (one at most) tries again, backing off to kRefreshRetryCap.
    void RefreshSessionIDs();
    // The wait of the armed retry timer; nothing when none is armed.
    std::optional<std::chrono::milliseconds> PendingRefreshDelay() const;

    // Records (or updates) a session's record.
    void RecordSession(uint32_t session, uint32_t halvornId);
    // The console user's session, or -1.
    int GetConsoleSession() const;
    // The network's start: refreshes the session IDs, then remembers the console session and
    // returns it.
    int Start();
    // The network's stop: releases the retry timer, forgets the sessions and the remembered
    // console session.
    void Stop();
    // The keep-alive client's news of a new current ID: the session IDs are refreshed (forced
    // or not, only records that differ change).
    void UpdateClientID(bool force);
    // The session a command for that ID goes to: -1 for 0; the console user's session when its
    // record answers to the ID; else the remembered console session (0 from then on when none).
    int GetSessionForHalvornID(uint32_t id);
    // The nonzero Halvorn IDs that the session records answer to, in the order of their sessions.
    std::vector<uint32_t> GetSessionIDs() const;

    // Logs when the session has no record. A meeting session that has its desktop process marks
    // its OS session's entry through the second name; it is the same slot.
    void SetSessionEntryValue(int osSession, uint32_t value);
    void SetSessionInfoFlag(int osSession, uint32_t value) { SetSessionEntryValue(osSession, value); }
    std::optional<uint32_t> GetSessionEntryValue(int osSession) const;
    // An entry for the OS session, made when its first process connects.
    void AddOSSession(int osSession);
    // For a desktop process known without its process object; HasDesktopProcess also counts a
    // connected one.
    void SetDesktopProcess(int osSession, bool running);
    bool HasDesktopProcess(int osSession) const;
    // Logs when the session has no record.
    void SetRemoteLogoffTime(int osSession, std::chrono::system_clock::time_point time);
    std::optional<std::chrono::system_clock::time_point> GetRemoteLogoffTime(int osSession) const;

    // The desktop process for an incoming session to that target: in the console user's session,
    // whose record answers to the target from then on (the console target 77 leaves its ID) and
    // holds the started process until it connects. The session it runs or was started in, or -1.
    int StartDesktopProcess(uint32_t halvornId);
    // The desktop process in that session, once its record is there and valid (three rounds); the
    // session, or -1.
    int StartDesktopInSession(int session);
    // The absolute path of the program of a process type: the desktop process's (4) next to our
    // own executable when it is there; empty otherwise.
    std::wstring getPathToApplicationExe(uint32_t processType) const;
    // The DISPLAY and XAUTHORITY a desktop process of that session gets (empty when unknown): the
    // stand-alone program's own; else logind's display of the session's user, else what the
    // session's GUI sent.
    std::pair<std::string, std::string> DesktopDisplayOf(const SessionInfo& record) const;
    // "-IPCport <port> -Module <word>", the word after the running module: "OV", "PQ", "Host" or
    // "Full".
    static std::wstring DesktopArgumentText(uint16_t ipcPort);

    // Tests start their own program from their own folder, and do not wait between rounds.
    void SetProgramFolderForTesting(std::string folder);
    void SetDesktopLauncherForTesting(DesktopLauncher launcher);
    void SetSleeperForTesting(Sleeper sleeper);

    // Nothing here changes a record's event; tests set it to see it passed on.
    void SetDetailedStateForTesting(uint32_t session, int event);
    // A copy of the session's record.
    std::optional<SessionInfo> GetSessionInfo(int session) const;

private:
    struct RefreshTimer;

    // Under the table lock: the session's record or null.
    SessionInfo* Find(int session);
    const SessionInfo* Find(int session) const;
    bool HasProcessLocked(const SessionInfo& record, uint32_t processType) const;
    void OnRefreshTimer(uint64_t generation);
    // Tests the condition under the timer lock; arms (or re-arms, for the expiry of the armed
    // timer's generation) when unmet.
    bool RefreshConditionMet(std::optional<uint64_t> expiry);
    void UpdateSessionIDs();
    // Under the start lock: the common launch step. With `ownRecord` the table's record of the
    // session takes the started process.
    int LaunchDesktopProcess(const SessionInfo& record, bool ownRecord);
    int32_t Launch(const DesktopLaunch& launch);
    std::vector<std::string> DesktopEnvironment(const SessionInfo& record) const;
    void WatchStartedProcess(int32_t pid, uint32_t session);

    const ConsoleUserReader m_ConsoleUser;
    const WallClockReader m_WallClock;
    // Operations may call each other while they hold it.
    mutable std::recursive_mutex m_TableLock;
    std::map<uint32_t, SessionInfo> m_Sessions;
    int m_ConsoleSession = -1;
    // Its own lock, held only to test the condition and to make or release the timer.
    const std::shared_ptr<RefreshTimer> m_Refresh;
    // Serialises desktop process starts; always taken before the table lock.
    std::mutex m_StartLock;
    std::string m_ProgramFolder;
    DesktopLauncher m_Launcher;
    Sleeper m_Sleeper;
    // The reapers of started processes tell the table through this while it exists.
    struct Reaped;
    const std::shared_ptr<Reaped> m_Reaped;
};

} // namespace rdnetwork
