// The network side's link to the product's local processes (the GUI, the desktop processes and the
// monitoring service). It accepts them on loopback TCP and over the in-process connector, runs the
// service's end of their handshake, and keys each by what the kernel says of its peer (the user
// ID is the OS session); it delivers commands for them by process type and OS session, keeping
// what finds no process for one that connects later, and hands their session commands to the
// session named by parameter 252. It also decides whether the network side is to be online. The
// start-up keeps the one instance in InterProcessNetworkInstance.
#pragma once

#include "core/ProxyOptions.h"
#include "network/NetworkStartup.h"
#include "network/PendingCommandQueue.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rdhelper {
class BCommand;
class CProcessConnector;
class CIntraProcessConnector;
} // namespace rdhelper

namespace rdnetwork {

class IRDClock;
class RDRouterClockSubscriptions;

class CInterProcessNetwork {
public:
    // The OS session argument that stands for every session.
    static constexpr int kAllSessions = -1;
    // What a local process can make this side hold: commands kept for the processes of an OS
    // session until they connect and report themselves ready (the oldest go first), and
    // connections per OS session that have passed the challenge exchange, announced or not.
    static constexpr std::size_t kMaxQueuedCommands = PendingCommandQueue::kMaxPerOSSession;
    // Of those, the most that name one session (parameter 252).
    static constexpr std::size_t kMaxQueuedCommandsPerSession = PendingCommandQueue::kMaxPerSession;
    static constexpr std::size_t kMaxConnectionsPerOSSession = 16;
    // A process that has authenticated announces itself with Control_InitIPC within this, or its
    // connection is closed.
    static constexpr uint32_t kInitIpcTimeLimitSeconds = 180;
    // Class 1 types that this side sends to the processes.
    static constexpr uint8_t kControlMessageBox = 4;
    static constexpr uint8_t kControlStatusMessage = 7;
    // The housekeeping requests of the processes (class 1, and the auto-lock request of class 2).
    static constexpr uint8_t kControlMainWindow = 44;
    static constexpr uint8_t kControlStopService = 110;
    static constexpr uint8_t kControlInstallPackage = 114;
    static constexpr uint8_t kControlWriteRootFile = 116;
    static constexpr uint8_t kSessionControlAutoLock = 27;
    // Control_MainWindow's action once the main window was created.
    static constexpr uint32_t kMainWindowCreated = 4;
    // Kinds of a status message.
    static constexpr uint32_t kStatusInformation = 0;
    static constexpr uint32_t kStatusError = 2;
    // The transport's form of the answer: accepted, and the proxy with its credentials.
    using ProxyCredentialsAnswer = std::function<void(bool accepted, const rdhelper::ProxyOptions& proxy)>;

    CInterProcessNetwork();
    virtual ~CInterProcessNetwork();
    CInterProcessNetwork(const CInterProcessNetwork&) = delete;
    CInterProcessNetwork& operator=(const CInterProcessNetwork&) = delete;

    // Keeps the mode and listens on 127.0.0.1 at "IPC_Port_Service" of the machine settings (0: the
    // system picks), 100 above it when not running as root; a port taken or not permitted is
    // passed over for the next one up to 65535. Root writes the port it got back to the setting.
    // Without a port the in-process connector still serves.
    virtual void Start(NetworkMode mode);
    // Stops listening and closes every connection; nothing stays queued.
    virtual void Stop();
    NetworkMode GetMode() const { return m_Mode.load(); }
    // Where local processes connect; 0 while not listening.
    uint16_t GetPort() const;
    // Why the start could not listen, the address and the system's reason; empty when it did.
    std::string ListenProblem() const;

    // The in-process GUI's end of a pair; this side makes and keeps the other.
    void ConnectInProcess(const std::shared_ptr<rdhelper::CIntraProcessConnector>& guiEnd);

    // Unless the network side was stopped by hand, ShouldBeOnline's decision goes to Online or
    // Offline.
    virtual void UpdateOnlineState();
    // The decision, without the manual stop: "Always_Online"; else the stand-alone mode, or in any
    // other mode a desktop process among the connections; and in any case after a restart that
    // asked for it ("Reboot_Autostart_Set" not 0).
    bool ShouldBeOnline() const;
    void SetManualStop(bool stopped) { m_ManualStop = stopped; }

    // The transport's request for proxy credentials: the console user's GUI is asked, and the
    // answer comes once, a refusal at the latest after the time limit (ProxyCredentialsRequests).
    virtual void ShowProxyDialog(const std::wstring& text, ProxyCredentialsAnswer answer);

    // Gives the command a request number (parameter 255) when it has none, then sends it to every
    // established process of a type in the mask in that OS session (in every one for -1). True
    // for -1, with noQueue, or when every type of the mask got it; otherwise it waits for the
    // types that did not (and for processes that have not yet sent Control_IPC_Connected), and
    // the answer is false. Control types 1 and 2 never wait; type 12 waits only when sent to the
    // desktop process alone and the terminal server knows the one it started, for that one.
    virtual bool SendBCommand(rdhelper::BCommand& command, uint32_t processTypeMask, int session, bool noQueue);
    // True when one of the processes that SendBCommand reaches with this mask and OS session lags
    // behind what it is sent; `drained` then runs once when that one has caught up or gone.
    bool WhenSendQueuesDrain(uint32_t processTypeMask, int session, const std::function<void()>& drained);
    // 1 (this side) and the types of the established processes of the OS session (of all for -1).
    uint32_t GetProcessTypesOfOSSession(int session) const;
    uint32_t GetProcessTypesInSession(int session) const { return GetProcessTypesOfOSSession(session); }
    // Forgets what still waits for the processes of the OS session on behalf of that session ID.
    void DropQueuedCommands(int session, uint32_t rdSessionId);
    // Session control ends the process itself, so its going is no loss: a GUI that goes away
    // without the flag takes the sessions of its OS session with it, another process that fails
    // to read does so kRestartDelay later (the flag set meanwhile still counts). Nothing for -1.
    void SetDisconnectExpected(int session, uint32_t processType, bool expected);
    void SetExpectedEnd(int session, uint32_t processType, bool expected)
    {
        SetDisconnectExpected(session, processType, expected);
    }
    static constexpr std::chrono::seconds kRestartDelay{5};
    // Every announced connection of the OS session (of every one for -1) answers to the ID from
    // now on and is told so; skip changes nothing. The session table calls it when a session's
    // Halvorn ID changes. Any thread.
    void SetHalvornIDforSession(uint32_t id, int session, bool skip);

    // Called, when installed, for each Control_InitIPC of a full module to a full module: its
    // response is then sent when that connection's process sends Control_InitIPC_Continue. None
    // is installed by default, and then every response is sent at once.
    using InitIpcDeferral =
        std::function<void(const std::shared_ptr<rdhelper::CProcessConnector>& connection, int session)>;
    void SetInitIpcDeferral(InitIpcDeferral deferral);
    // A message box for the OS session's GUI, which is not waited for (queued until the GUI is
    // ready); messageId, when not 0, names a server-defined message shown in its place. Logged
    // when the session has no GUI.
    void RequestMessageBox(const std::wstring& textKey, const std::wstring& titleKey, int session, uint32_t messageId);
    void SendStatusMessage(int session, uint32_t kind, const std::wstring& textKey, const std::wstring& text1,
                           const std::wstring& text2);

    // Control_MainWindow: once a GUI's main window was created, the online notification that a
    // partner's remote reboot left due is sent.
    void Received_MainWindowCreateConf(const rdhelper::BCommand& command);
    // The auto-lock choice of a remote-control session, from a process of the OS session: kept in
    // "AutoLockOnSessionEnd" while exactly one remote-control session serves that OS session.
    void Received_AutoLock(const rdhelper::BCommand& command, int session);
    // Control_StopService, from root or an administrator (the router checks): every GUI hears it
    // with parameter 1 (0 when absent), then the service's own unit is stopped.
    void Received_StopService(const rdhelper::BCommand& command);
    // Control_InstallPackage and Control_WriteRootFile: carried out only by a root service for a
    // caller that the kernel names as root or an administrator (see ipc/ProcessControl).
    void Received_InstallPackage(const rdhelper::BCommand& command, uint32_t callerUid);
    void Received_WriteRootFile(const rdhelper::BCommand& command, uint32_t callerUid);

    // A provider registration (IPC control type 72) as though `sender` had sent it: passed on to the
    // registration service through the secure channel.
    virtual void Received_ProviderRegistration(const rdhelper::BCommand& command,
                                               const std::shared_ptr<rdhelper::CProcessConnector>& sender);

    // The subscriptions of the processes to the router time; the keep-alive client's router clock
    // is handed to them once the setting "Is_Logged_In" turns true after Start.
    RDRouterClockSubscriptions& GetRouterTimeSubscriptions();
    // Where that clock comes from; the keep-alive client's unless a test says otherwise.
    using RouterClockSource = std::function<std::shared_ptr<IRDClock>()>;
    void SetRouterClockSource(RouterClockSource source);

    // A service that is not root serves the processes of its own user alone: those of its
    // effective user, or of the one a test names. Root serves every user.
    void SetServiceUserID(uint32_t uid);

    struct Server;

private:
    void WatchLoginForRouterClock();

    std::atomic<NetworkMode> m_Mode{0};
    std::atomic<bool> m_ManualStop{false};
    // Shared with the connectors' event functions, which hold it weakly.
    const std::shared_ptr<Server> m_Server;
};

} // namespace rdnetwork
