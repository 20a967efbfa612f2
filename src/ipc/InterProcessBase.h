// The process's end of the local IPC link to the service and, through it, to the product's other
// processes: it owns the current process connector, connects it to 127.0.0.1 on the service's
// port, runs the authentication and the InitIPC handshake, retries on timers, and routes commands
// both ways (numbering, reply callbacks, held-back queues, dispatch by command class). The
// GUI-side classes derive from it; settings code and tests reach it through the process-wide link.
#pragma once

#include "core/SharedInstance.h"
#include "ipc/CProcessConnector.h"

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace rdhelper {
class BCommand;
class CEvent;
class ISettings;
} // namespace rdhelper

namespace rdinterprocessbase {

class IpcRouterClock;

class InterProcessBase : public std::enable_shared_from_this<InterProcessBase> {
public:
    // Process types: one bit per kind of process; a set of processes is a mask of these bits.
    using Connector = rdhelper::CProcessConnector;
    static constexpr uint32_t ProcessTypeService = Connector::ProcessType_Service; // the network process
    static constexpr uint32_t ProcessTypeGUI = Connector::ProcessType_GUI;
    static constexpr uint32_t ProcessTypeDesktop = Connector::ProcessType_Desktop;
    static constexpr uint32_t ProcessTypeMonitoringService = Connector::ProcessType_16;
    // Further processes that the service serves.
    static constexpr uint32_t ProcessType8 = Connector::ProcessType_8;
    static constexpr uint32_t ProcessType32 = Connector::ProcessType_32;
    static constexpr uint32_t ProcessType512 = Connector::ProcessType_512;
    static constexpr uint32_t AllProcessTypes = Connector::ProcessType_All;

    // Link states.
    enum State : int { Idle = 0, Connecting = 1, Initializing = 2, Initialized = 3 };

    // Results carried by the start event.
    static constexpr int32_t StartSucceeded = 1;
    static constexpr int32_t StartFailed = 4;

    // Timers and retries.
    static constexpr uint32_t kInitialInitTimeoutSeconds = 4;
    static constexpr uint32_t kInitTimeoutStepSeconds = 4;
    static constexpr uint32_t kMaxInitTimeoutSeconds = 16;
    static constexpr uint32_t kStartupTimeoutSeconds = 180;
    static constexpr uint32_t kRetryDelayMilliseconds = 250;
    static constexpr uint32_t kDefaultMaxRetries = 10;
    // A lost initialised link is tried again every kRetryDelayMilliseconds for the allowed
    // attempts, then at doubling delays; when the next delay would pass this cap it is given up.
    static constexpr uint32_t kMaxReconnectDelayMilliseconds = 8000;

    // Routing parameters.
    static constexpr uint8_t ParamAlsoDispatch = 240;  // bool, on an answer
    static constexpr uint8_t ParamSenderType = 243;    // u32
    static constexpr uint8_t ParamDestination = 253;   // u32
    // Kind of the reply-callback entries.
    static constexpr uint32_t ReplyCallbackKind = 2;

    // IPC control command (class 1) that carries a value for the service: 1 the value's id
    // (32-bit), 2 the value (64-bit).
    static constexpr uint8_t ControlSendValueToService = 23;
    static constexpr uint8_t ParamValueId = 1;
    static constexpr uint8_t ParamValue = 2;
    static constexpr uint8_t ParamText = 3;

    // The answer (empty when none came) and the result: 0 answered, 1 timed out, 2 failed.
    using ReplyCallback = std::function<void(const std::shared_ptr<rdhelper::BCommand>& answer, uint32_t result)>;
    // A handler for the commands of one class; registered ones take the place of the class's slot.
    using ClassHandler = std::function<void(const std::shared_ptr<rdhelper::BCommand>& command)>;

    struct ProcessEntry {
        uint32_t processId = 0;
        bool runsAsRoot = false;
        bool flag13 = false;
    };

    // The port is read from "IPC_Port_Service" (machine preference first, then the settings).
    InterProcessBase(uint32_t ownProcessType, std::weak_ptr<rdhelper::ISettings> settings);
    // With the port given (0: the default port), the preference files are left unread.
    InterProcessBase(uint32_t ownProcessType, std::weak_ptr<rdhelper::ISettings> settings, uint16_t port);
    virtual ~InterProcessBase();
    InterProcessBase(const InterProcessBase&) = delete;
    InterProcessBase& operator=(const InterProcessBase&) = delete;

    uint32_t GetOwnProcessType() const { return m_OwnProcessType; }
    int GetState() const { return m_State.load(); }
    uint16_t GetPort() const { return m_Port.load(); }
    uint32_t GetConnectedProcesses() const { return m_ConnectedProcesses.load(); }
    uint32_t GetRunningProcesses() const { return m_RunningProcesses.load(); }
    uint32_t GetDisconnectReason() const;

    // Starts the link and blocks until it is initialised or has failed; true only when it is
    // initialised. A port of 0 keeps the current one.
    bool StartCommunication(uint16_t port, bool waitForService);
    void SetMaxRetries(uint32_t maxRetries) { m_MaxRetries.store(maxRetries); }
    uint32_t GetMaxRetries() const { return m_MaxRetries.load(); }
    // The delay before the attempt (counted from 1) to rebuild a lost link; zero once it is given up.
    static std::chrono::milliseconds ReconnectDelay(uint32_t attempt, uint32_t maxRetries);
    // Shuts the process-wide link down, once per process.
    static void ShutdownIPC(uint32_t reason);

    std::shared_ptr<rdhelper::CProcessConnector> GetNetworkConnector() const;
    // The service runs as root and has announced itself.
    bool IsConnectedToService();
    // With `connectedOnly`, the process types that announced themselves, without the service;
    // otherwise every process type but the service and the own one.
    virtual uint32_t GetDestinationMask(bool connectedOnly) const;
    ProcessEntry GetProcessEntry(uint32_t processType);

    // Numbers the command in place (255, when it has no number yet), marks the sender's type (243)
    // and the destination (253); delivers it locally when the mask holds the own type and hands
    // the rest to the service, queued until the link is initialised. The callback may be empty; a
    // time-out of 0 waits for ever; with `onlyIfConnected` a mask without a connected peer is
    // refused. The request number, or 0 when refused.
    virtual uint32_t SendCommand(rdhelper::BCommand& command, uint32_t destinationMask, ReplyCallback callback,
                                 uint32_t timeoutSeconds, bool onlyIfConnected);
    // Sends ControlSendValueToService to the service, without a reply callback.
    void SendValueToService(uint32_t valueId, int64_t value);
    // The same with a text (3) in place of the value.
    void SendTextToService(uint32_t valueId, const std::wstring& text);

    // Enables dispatching of held-back commands (the application is ready) or disables it.
    void ProcessQueuedCommands(bool enable);
    // Routes the commands of a class to the handler instead of the class's slot, and so past any
    // dispatchers of a derived link: for links without them, and tests. Empty removes.
    void SetClassHandler(uint8_t commandClass, ClassHandler handler);
    // The clock that takes the router time (107); the link holds it weakly.
    void SetRouterClock(std::weak_ptr<IpcRouterClock> clock);
    // The owners of further control types take them here (the name cache 62 and 63, the encrypted
    // channel 80); a handler takes the place of the link's own handling of the type and should
    // hold its owner weakly. Empty removes.
    void SetControlHandler(uint8_t controlType, ClassHandler handler);
    // Waits for a control command 53 with parameter 1 true; false when the limit passed first.
    bool WaitForControlSignal(std::chrono::milliseconds limit);

    // The link reached Initialized; an initialised or closing link lost its connection; another
    // process announced itself (its type).
    boost::signals2::connection ConnectOnInitialized(const std::function<void()>& slot);
    boost::signals2::connection ConnectOnConnectionLost(const std::function<void()>& slot);
    boost::signals2::connection ConnectOnProcessConnected(const std::function<void(uint32_t)>& slot);

    // Slots of the link.
    virtual bool ConnectToService(uint16_t port, bool proceedIfRunning, bool serviceRunning);
    virtual void Shutdown(uint32_t reason);
    virtual void StopCommunication(uint32_t reason);
    virtual void RetryCommunication();

protected:
    virtual void OnStartCommunication() {}
    virtual void OnCommunicationStopped() {}
    virtual void ProcessControlCommand(const std::shared_ptr<rdhelper::BCommand>& command);
    virtual void ProcessMeetingCommand(const std::shared_ptr<rdhelper::BCommand>&) {}
    virtual void ProcessBuddyCommand(const std::shared_ptr<rdhelper::BCommand>&) {}
    virtual void ProcessSocketCommand(const std::shared_ptr<rdhelper::BCommand>&) {}
    virtual void ProcessPartnerCommand(const std::shared_ptr<rdhelper::BCommand>&) {}
    virtual void ProcessWakeupCommand(const std::shared_ptr<rdhelper::BCommand>&) {}
    virtual void OnConnectionClosed();
    virtual void EventConnectFailed() = 0;
    virtual void EventReadFailed() = 0;
    virtual void TerminateProcess() = 0;
    virtual void FillInitIpcCommand(rdhelper::BCommand& command);
    virtual void OnServiceInitialized() {}
    virtual void OnServiceSessionFlag(bool) {}
    virtual void OnDesktopProcessConnected() {}
    virtual void ReceivedInitIpc(const rdhelper::BCommand& command);
    virtual void ReceivedInitIpcResponse(const rdhelper::BCommand& command);
    virtual void ReceivedDisconnectIpc(const rdhelper::BCommand& command);
    virtual void OnIpcInitialized() {}

    // The event function for a connector of this link: it holds the link only weakly.
    rdhelper::CProcessConnector::EventFunction MakeEventFunction();
    // Runs the handshake over a connector made elsewhere with MakeEventFunction (the in-process
    // pair), from its first EventNoError on; returns at once.
    void StartWithConnector(std::shared_ptr<rdhelper::CProcessConnector> connector);
    // Runs `done` on the I/O worker once what was handed to the link's strands before the call
    // has run (a caller that waits for the received commands to be dispatched).
    void PostAfterDispatched(std::function<void()> done);

    // For derived classes.
    void SetState(State state) { m_State.store(state); }
    // The port of the next start.
    void SetPort(uint16_t port) { m_Port.store(port); }
    void SetStartResult(int32_t result);
    void SetReconnecting(bool reconnecting) { m_Reconnecting.store(reconnecting); }
    bool IsReconnecting() const { return m_Reconnecting.load(); }
    void AbortInitializingIPC();
    // Closes the connector without an event and forgets it.
    void DropNetworkConnector();
    // Whether a control command that only the service may give comes from it; logs a refusal.
    bool IsFromService(const rdhelper::BCommand& command) const;
    // Whether the kernel says the peer of a TCP connector runs as root or as this process's user.
    static bool IsServiceOwnerTrusted(rdhelper::CProcessConnector& connector);
    // From now on a TCP listener is answered only when it runs as this process's user (a user's own
    // service), not as root.
    void SetOwnServiceOnly(bool ownOnly) { m_OwnServiceOnly.store(ownOnly); }

    // The handshake.
    void StartIPCAuthentication();
    void Received_IPCAuth(const rdhelper::BCommand& command);
    void SendInitIpc();

    // Routing.
    void ReadCommands();
    // `source`: the connector it came over; empty for a command delivered within the process.
    void ProcessCommand(const std::shared_ptr<rdhelper::BCommand>& command,
                        const std::shared_ptr<rdhelper::CProcessConnector>& source);

private:
    // Signals, timers, strands and the reply callbacks; the timers and strands are made on the
    // process-wide I/O service when the link first needs them.
    struct Runtime;
    Runtime& GetRuntime();

    bool StartTcpCommunicationInternal();
    // Empties the incoming queue and the connected processes; state Connecting.
    void PrepareConnection();
    static void EventFunctionInternal(const std::weak_ptr<InterProcessBase>& link,
                                      const std::weak_ptr<rdhelper::CProcessConnector>& connector, int event);
    void HandleEvent(const std::shared_ptr<rdhelper::CProcessConnector>& connector, int event);
    void HandleTimer(bool isStartupTimer);
    void HandleRetryTimer();
    void ArmInitTimer();
    void CancelTimers();
    void ReleaseTimers();
    void SendQueuedCommands();
    void DrainIncomingQueue();
    void DispatchByClass(const std::shared_ptr<rdhelper::BCommand>& command);
    bool HandledByControlHandler(const std::shared_ptr<rdhelper::BCommand>& command);
    void Receive_RouterTime(const rdhelper::BCommand& command);
    void DeliverOnStrand(const std::shared_ptr<rdhelper::BCommand>& command,
                         const std::shared_ptr<rdhelper::CProcessConnector>& source = {});
    void ReceivedTerminateProcess();
    void SetNetworkConnector(std::shared_ptr<rdhelper::CProcessConnector> connector);
    bool KillNetworkConnector();
    void ReReadPort();

    const uint32_t m_OwnProcessType;
    const std::weak_ptr<rdhelper::ISettings> m_Settings;
    std::unique_ptr<Runtime> m_Runtime;
    // Held by the InitIPC_Response handling; only tried by the timer handler.
    std::mutex m_Mutex;
    std::shared_ptr<rdhelper::CProcessConnector> m_NetworkConnector; // atomic load and store only
    std::atomic<int> m_State{Idle};
    std::atomic<uint32_t> m_ConnectedProcesses{0};
    std::atomic<uint32_t> m_RunningProcesses{0};
    std::atomic<uint16_t> m_Port{0};
    std::atomic<bool> m_WaitForService{false};
    std::shared_ptr<rdhelper::CEvent> m_StartResult;

    std::mutex m_OutgoingMutex;
    std::deque<rdhelper::BCommand> m_OutgoingQueue;
    std::recursive_mutex m_ReceiveMutex;
    // With the connection each came over: it is judged by that connection's handshake when it runs.
    struct HeldCommand {
        std::shared_ptr<rdhelper::BCommand> command;
        std::shared_ptr<rdhelper::CProcessConnector> source;
    };
    std::deque<HeldCommand> m_IncomingQueue;
    std::atomic<bool> m_DispatchEnabled{false};
    std::atomic<bool> m_StopDispatchRequested{false};
    std::shared_ptr<rdhelper::CEvent> m_DrainEvent;
    std::shared_ptr<rdhelper::CEvent> m_ControlSignal;

    std::mutex m_ProcessesMutex;
    std::map<uint32_t, ProcessEntry> m_Processes;
    mutable std::mutex m_DisconnectMutex;
    uint32_t m_DisconnectReason = 0;
    std::atomic<bool> m_Reconnecting{false};
    std::atomic<uint32_t> m_InitTimeout{kInitialInitTimeoutSeconds};
    std::mutex m_TerminateMutex;
    bool m_TerminateRequested = false;
    std::atomic<uint32_t> m_RetryCount{0};
    std::atomic<uint32_t> m_MaxRetries{kDefaultMaxRetries};
    std::atomic<bool> m_OwnServiceOnly{false};
    std::mutex m_ClassHandlersMutex;
    std::map<uint8_t, ClassHandler> m_ClassHandlers;
    std::map<uint8_t, ClassHandler> m_ControlHandlers;
    const uint32_t m_ServiceProcessType = ProcessTypeService;
};

} // namespace rdinterprocessbase

namespace rdshared {

// The process's IPC link; empty until the link has been created.
extern rdhelper::SharedInstance<rdinterprocessbase::InterProcessBase> InterProcessSharedInstance;

} // namespace rdshared
