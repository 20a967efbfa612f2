/*
 * Keeps one process's end of the IPC link to the service: it connects, answers the service's
 * challenge while checking the service's own answer, announces this process and then routes
 * commands both ways. Connector events and three timers move the state from Idle through
 * Connecting and Initializing to Initialized, or back to Idle for another attempt. Received
 * commands pass from ReadCommands over a strand to ProcessCommand, which hands replies to the
 * waiting callbacks and the rest to handlers by class. What is sent or received too early waits in
 * an outgoing and an incoming queue. The link must be owned by a shared_ptr, since timers, strands
 * and connector events refer back to it, and it has to be stopped before it is destroyed.
 */
#include "ipc/InterProcessBase.h"

#include "core/BCommand.h"
#include "core/CEvent.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/ProcessEnvironment.h"
#include "crypto/RandomBytes.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "ipc/CProcessConnector.h"
#include "ipc/CStrand.h"
#include "ipc/CTcpProcessConnector.h"
#include "ipc/ControlCenterIPC.h"
#include "ipc/IpcRouterClock.h"
#include "ipc/IpcHandshake.h"
#include "ipc/UserIdentity.h"
#include "platform/ProcessIdentity.h"
#include "session/CTimedCallback.h"
#include "settings/Settings.h"

#include <boost/format.hpp>
#include <boost/signals2/signal.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <shared_mutex>

namespace rdinterprocessbase {

namespace {

using rdhelper::BCommand;
using rdhelper::CProcessConnector;
using rdhelper::LogLevel::Critical;
using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Verbose;
using rdhelper::LogLevel::Warning;

constexpr int kConnectorTcp = CProcessConnector::ConnectorTypeTcp;
constexpr int kConnectorInProcess = CProcessConnector::ConnectorTypeIntraProcess;
constexpr uint32_t kLoopback = 0x7f000001;

// Control types that the base handles besides the handshake's.
constexpr uint8_t kControlAccountInfo = 37;
// Sets the event that WaitForControlSignal waits for.
constexpr uint8_t kControlSignal = 53;
constexpr uint8_t kControlManagedDevice = 71;
constexpr uint8_t kControlRouterTime = IpcRouterClock::CommandRouterTime;

// The process-wide shut-down: the mutex lets one ShutdownIPC run at a time, the lock keeps the
// link's timers from acting while it runs.
std::mutex g_ShutdownMutex;
// Timer handlers take it shared and only try: while ShutdownIPC holds it they return at once
// instead of blocking their thread and then connecting anew. ShutdownIPC for its part waits here
// until handlers already inside have finished.
std::shared_mutex g_ShutdownLock;
// Read and written only with both locks above held.
bool g_ShutdownDone = false;

uint8_t ClassOf(const BCommand& command)
{
    return command.GetParamU8(BCommand::ParamCommandClass).value;
}

// Class 1 types that pass before the link is initialised and dispatching is enabled.
bool PassesEarly(const BCommand& command)
{
    // Type numbers have a meaning only within their class, so the class is checked first: 45 of
    // class 1 passes here, while 45 of the session class is a media command in RunsOnMediaStrand.
    if (ClassOf(command) != BCommand::ClassIpcControl)
        return false;
    switch (command.GetType()) {
    case 1: case 2: case 3: case 12: case 22: case 45: case 83: case 96: case 97: case 103: case 108:
        return true;
    default:
        return false;
    }
}

// Voice and media commands between partners run on their own strand.
bool RunsOnMediaStrand(const BCommand& command)
{
    if (ClassOf(command) != BCommand::ClassSession)
        return false;
    switch (command.GetType()) {
    case 41: case 42: case 43: case 44: case 45: case 50: case 54: case 84: case 85: case 86: case 87:
        return true;
    default:
        return false;
    }
}

} // namespace

// The part of the link's state that lives behind m_Runtime. The strands are made once and not
// replaced, so after MakeStrands they are used without a lock; the timers can be released and made
// again, so they are reached only under timersMutex.
struct InterProcessBase::Runtime {
    boost::signals2::signal<void()> onInitialized;
    boost::signals2::signal<void()> onConnectionLost;
    boost::signals2::signal<void(uint32_t)> onProcessConnected;
    // Replies still awaited, kept by request number. SendCommand adds them, ProcessCommand takes
    // them out, and a stop or the disconnect of a peer ends them.
    rdclientbase::CTimedCallback callbacks;
    Rondelmark_ManagedDevice::ControlCenterIPC controlCenter;
    std::mutex clockMutex;
    // Weak, because the clock belongs to someone else; one that has gone is treated like one that
    // was not set.
    std::weak_ptr<IpcRouterClock> routerClock;
    // Another local process can send what only the service may, without end.
    rdhelper::LogRepeatLimiter refusedLog{[] { return std::wstring(L"InterProcessBase"); }};

    // Commands, starts and posted work can each be the first to need the strands. call_once makes
    // the pair once and lets a second caller go on only when both exist.
    std::once_flag strandsMade;
    std::unique_ptr<rdhelper::CStrand> general;
    std::unique_ptr<rdhelper::CStrand> media;

    // Held while a timer is armed as well as while the pointers change, so a timer cannot be
    // released between the check that it exists and its AsyncWait.
    std::mutex timersMutex;
    std::shared_ptr<rdhelper::CDeadlineTimer> initTimer;
    std::shared_ptr<rdhelper::CDeadlineTimer> retryTimer;
    std::shared_ptr<rdhelper::CDeadlineTimer> startupTimer;

    void MakeStrands()
    {
        std::call_once(strandsMade, [this] {
            boost::asio::io_context& service = *rdhelper::CIOService::GetIOService();
            general = std::make_unique<rdhelper::CStrand>(service);
            media = std::make_unique<rdhelper::CStrand>(service);
        });
    }
    // Makes only what is missing: a start after StopCommunication gets its timers back, while
    // timers that exist, armed or not, are left as they are.
    void MakeTimers()
    {
        std::lock_guard lock(timersMutex);
        boost::asio::io_context& service = *rdhelper::CIOService::GetIOService();
        for (auto* timer : {&initTimer, &retryTimer, &startupTimer})
            if (!*timer)
                *timer = std::make_shared<rdhelper::CDeadlineTimer>(service);
    }
    // Tells whether timers exist, not whether they are armed. CancelTimers leaves them in place,
    // so after a start this turns false only through ReleaseTimers.
    bool HasTimers()
    {
        std::lock_guard lock(timersMutex);
        return initTimer || retryTimer || startupTimer;
    }
};

InterProcessBase::InterProcessBase(uint32_t ownProcessType, std::weak_ptr<rdhelper::ISettings> settings)
    : InterProcessBase(ownProcessType, settings, rdhelper::GetIPCPortService(settings))
{
}

// Port 0 stands for "none given" and selects the default service port, so m_Port does not start
// out as 0. The constructor above relies on this when the settings yield no port.
InterProcessBase::InterProcessBase(uint32_t ownProcessType, std::weak_ptr<rdhelper::ISettings> settings, uint16_t port)
    : m_OwnProcessType(ownProcessType), m_Settings(std::move(settings)), m_Runtime(std::make_unique<Runtime>()),
      m_StartResult(std::make_shared<rdhelper::CEvent>(true)), m_DrainEvent(std::make_shared<rdhelper::CEvent>(true)),
      m_ControlSignal(std::make_shared<rdhelper::CEvent>(true))
{
    m_Port.store(port ? port : rdhelper::Settings::kDefaultIPCPortService);
}

// A stopped link has no timers left, and its connector was dropped by the stop itself or by the
// closing event after the disconnect message. Whatever is still there is logged and released.
// Callbacks under way hold the link weakly and do nothing once it is gone.
InterProcessBase::~InterProcessBase()
{
    if (KillNetworkConnector())
        RD_LOG(Critical, L"IPC deleted without calling ShutdownIPC");
    if (m_Runtime->HasTimers())
        RD_LOG(Critical, L"IPC deleted but thread or timer still alive");
    ReleaseTimers();
}

InterProcessBase::Runtime& InterProcessBase::GetRuntime()
{
    return *m_Runtime;
}

boost::signals2::connection InterProcessBase::ConnectOnInitialized(const std::function<void()>& slot)
{
    return m_Runtime->onInitialized.connect(slot);
}

boost::signals2::connection InterProcessBase::ConnectOnConnectionLost(const std::function<void()>& slot)
{
    return m_Runtime->onConnectionLost.connect(slot);
}

boost::signals2::connection InterProcessBase::ConnectOnProcessConnected(const std::function<void(uint32_t)>& slot)
{
    return m_Runtime->onProcessConnected.connect(slot);
}

// 0 as long as no reason for ending the link was recorded. HandleEvent uses this to tell a close
// that was asked for from one to recover from.
uint32_t InterProcessBase::GetDisconnectReason() const
{
    std::lock_guard lock(m_DisconnectMutex);
    return m_DisconnectReason;
}

// Retries and stops replace the connector from other threads. Callers take one copy and work with
// that, which keeps the object alive and the same throughout the call.
std::shared_ptr<CProcessConnector> InterProcessBase::GetNetworkConnector() const
{
    return std::atomic_load(&m_NetworkConnector);
}

void InterProcessBase::SetNetworkConnector(std::shared_ptr<CProcessConnector> connector)
{
    std::atomic_store(&m_NetworkConnector, std::move(connector));
}

// The member is emptied before Close is called. Two threads dropping at once therefore close the
// connector once, and an event raised by closing already finds no current connector.
void InterProcessBase::DropNetworkConnector()
{
    if (const auto connector = std::atomic_exchange(&m_NetworkConnector, std::shared_ptr<CProcessConnector>()))
        connector->Close(CProcessConnector::EventNoError);
}

// Ends the wait in StartCommunication. For a success the state must already be Initialized,
// because the woken start checks it too.
void InterProcessBase::SetStartResult(int32_t result)
{
    m_StartResult->Set(result, true);
}

// Start and connection

bool InterProcessBase::StartCommunication(uint16_t port, bool waitForService)
{
    // Port 0 keeps the port of the constructor or of an earlier start.
    if (port != 0)
        m_Port.store(port);
    // A result that nobody waited for (a stop between starts) must not end this start.
    m_StartResult->Reset();
    // Decides in HandleTimer whether a handshake that timed out is tried again or aborted.
    m_WaitForService.store(waitForService);
    // HandleTimer lengthens this timeout with each attempt; a new start begins with the short one
    // again.
    m_InitTimeout.store(kInitialInitTimeoutSeconds);
    Runtime& runtime = GetRuntime();
    runtime.MakeStrands();
    runtime.MakeTimers();
    {
        std::lock_guard lock(runtime.timersMutex);
        std::weak_ptr<InterProcessBase> weak = weak_from_this();
        // Armed once per start. The retries arm their own timers and do not extend this one.
        runtime.startupTimer->ExpiresAfter(std::chrono::seconds(kStartupTimeoutSeconds));
        // A cancelled wait ends with an error and is ignored. The weak reference lets the link be
        // destroyed while the timer is pending.
        runtime.startupTimer->AsyncWait([weak](const boost::system::error_code& error) {
            if (!error)
                if (const auto self = weak.lock())
                    self->HandleTimer(true);
        });
    }
    // With no connect under way no event would come to end the wait below.
    if (!StartTcpCommunicationInternal()) {
        CancelTimers();
        return false;
    }
    // Waits without a limit of its own, so each way a start can end has to call SetStartResult.
    // The handshake is processed on the general strand: a call from a handler running there would
    // block the very work it waits for.
    const int32_t result = m_StartResult->Wait(rdhelper::CEvent::NoTimeout);
    if (GetState() == Initialized && m_OwnProcessType != ProcessTypeGUI)
        if (const auto connector = GetNetworkConnector(); connector && connector->GetConnectorType() == kConnectorTcp)
            connector->SetReportBroken(false);
    CancelTimers();
    // The state is checked besides the result because the link may have been lost again between
    // the signal and this line.
    return result == StartSucceeded && GetState() == Initialized;
}

// The connector can outlive the link, so the function it gets holds the link weakly, and
// EventFunctionInternal drops events that arrive when the link is gone.
CProcessConnector::EventFunction InterProcessBase::MakeEventFunction()
{
    std::weak_ptr<InterProcessBase> weak = weak_from_this();
    return [weak](const std::weak_ptr<CProcessConnector>& from, CProcessConnector::EventFuncError event) {
        EventFunctionInternal(weak, from, event);
    };
}

// Must run before the connector can raise events: only in Connecting does the first EventNoError
// start the handshake. Commands still held from the previous connection are discarded, whereas the
// outgoing queue is kept, so that what was sent during an outage goes out once the link is
// complete.
void InterProcessBase::PrepareConnection()
{
    {
        std::lock_guard lock(m_ReceiveMutex);
        m_IncomingQueue.clear();
    }
    SetState(Connecting);
    // Completion is judged by who has answered over this connection, so peers of the previous one
    // must not count.
    m_ConnectedProcesses.store(0);
}

// Takes a connector made by the caller. Unlike StartCommunication it arms no startup timer and
// does not wait; the handshake begins with the connector's first EventNoError.
void InterProcessBase::StartWithConnector(std::shared_ptr<CProcessConnector> connector)
{
    GetRuntime().MakeStrands();
    GetRuntime().MakeTimers();
    PrepareConnection();
    SetNetworkConnector(std::move(connector));
}

void InterProcessBase::PostAfterDispatched(std::function<void()> done)
{
    Runtime& runtime = GetRuntime();
    runtime.MakeStrands();
    // Through the general strand first: what its commands hand to the media strand comes before.
    runtime.general->Post([self = shared_from_this(), done = std::move(done)]() mutable {
        self->GetRuntime().media->Post(std::move(done));
    });
}

bool InterProcessBase::StartTcpCommunicationInternal()
{
    PrepareConnection();
    auto connector = rdhelper::CTcpProcessConnector::Create(MakeEventFunction());
    RD_LOG(Info, L"InterProcessBase::StartTcpCommunicationInternal(): setting m_NetworkConnector to new TCP connector");
    // Stored before StartClient, so that an event raised during the connect finds it as the
    // current connector.
    SetNetworkConnector(connector);
    return connector->StartClient(m_Port.load(), m_WaitForService.load(), kLoopback);
}

void InterProcessBase::EventFunctionInternal(const std::weak_ptr<InterProcessBase>& link,
                                             const std::weak_ptr<CProcessConnector>& connector, int event)
{
    if (const auto self = link.lock())
        self->HandleEvent(connector.lock(), event);
}

// What an event means depends on the state and the recorded reason. EventNoError says "connected"
// in Connecting and "data is there" afterwards; a break before Initialized is one more failed
// attempt, and after it a lost link.
void InterProcessBase::HandleEvent(const std::shared_ptr<CProcessConnector>& connector, int event)
{
    const auto current = GetNetworkConnector();
    if (!current || current != connector)
        RD_LOG(Warning, L"InterProcessBase::EventFunctionInternal(): processConnector no longer valid");
    switch (event) {
    case CProcessConnector::EventNoError:
        if (GetState() == Connecting)
            StartIPCAuthentication();
        else if (GetState() != Idle && current)
            ReadCommands();
        break;
    case CProcessConnector::EventConnectFailed:
        EventConnectFailed();
        break;
    case CProcessConnector::EventReadFailed:
        RD_LOG(Error, L"InterProcessBase::EventFunctionInternal(): IPC-Connection EventReadFailed");
        EventReadFailed();
        m_Runtime->onConnectionLost();
        break;
    case CProcessConnector::EventClosed:
        // Nobody asked for this close, so the link is tried again and no loss is reported.
        if (GetDisconnectReason() == 0) {
            RetryCommunication();
            break;
        }
        // What arrived just before the close can be read only as long as the connector is still
        // there; OnConnectionClosed drops it.
        if (GetState() == Initialized && current)
            ReadCommands();
        RD_LOG(Warning, L"InterProcessBase::EventFunctionInternal(): IPC-Connection Closed");
        OnConnectionClosed();
        m_Runtime->onConnectionLost();
        break;
    case CProcessConnector::EventConnectionBroken:
        if (GetState() != Initialized) {
            // An agent process looks the port up again before the next attempt, in case the
            // settings name another one by now.
            if (rdhelper::IsAgentProcess())
                ReReadPort();
            RetryCommunication();
            break;
        }
        RD_LOG(Error, L"InterProcessBase::EventFunctionInternal(): DoRetry: EventReadFailed");
        EventReadFailed();
        m_Runtime->onConnectionLost();
        break;
    default:
        break;
    }
}

void InterProcessBase::ReReadPort()
{
    if (m_Settings.expired())
        return;
    // A port of 0 from the settings is ignored and the last one stays in use.
    if (const uint16_t port = rdhelper::GetIPCPortService(m_Settings))
        m_Port.store(port);
}

// The wait before the given attempt of a rebuild. With maxRetries 3, attempts 1 to 3 wait one
// step, attempt 4 waits two steps and attempt 5 four. Zero is no wait at all but the sign to give
// up, returned as soon as the doubled wait would exceed the cap.
std::chrono::milliseconds InterProcessBase::ReconnectDelay(uint32_t attempt, uint32_t maxRetries)
{
    const std::chrono::milliseconds step(kRetryDelayMilliseconds);
    if (attempt <= maxRetries)
        return step;
    const uint32_t doublings = attempt - maxRetries;
    // Past the cap long before the shift could overflow.
    if (doublings > 16 || step.count() << doublings > kMaxReconnectDelayMilliseconds)
        return std::chrono::milliseconds::zero();
    return step * (int64_t(1) << doublings);
}

// Closes the current connection and arms the next attempt. During a first start the delay stays
// the same, and after too many attempts the waiting start is told of the failure. During a
// rebuild, where nobody waits, the delay grows until ReconnectDelay says to give up.
void InterProcessBase::RetryCommunication()
{
    bool failed = false;
    bool givenUp = false;
    std::chrono::milliseconds delay(kRetryDelayMilliseconds);
    // Only an attempt that had a connector is counted. Without one the retry is simply armed with
    // the plain delay.
    if (const auto connector = GetNetworkConnector()) {
        connector->Close(CProcessConnector::EventNoError);
        // fetch_add returns the old count, so the first failure is attempt 1.
        const uint32_t attempt = m_RetryCount.fetch_add(1) + 1;
        if (IsReconnecting()) {
            // Nobody waits for a rebuild: without an end to the attempts a dead service would be
            // knocked at for ever while the process looks alive.
            delay = ReconnectDelay(attempt, m_MaxRetries.load());
            givenUp = delay == std::chrono::milliseconds::zero();
        } else {
            // With m_MaxRetries at 3 the fourth failed attempt fails the start.
            failed = attempt > m_MaxRetries.load() && GetState() != Initialized;
        }
        if (failed || givenUp)
            m_RetryCount.store(0);
        SetNetworkConnector(nullptr);
    }
    if (givenUp) {
        RD_LOG(Error, L"InterProcessBase::RetryCommunication(): the lost link could not be rebuilt; giving up");
        // Idle before the notification, so that whoever handles it sees the link as down. No retry
        // is armed on this path.
        SetState(Idle);
        EventConnectFailed();
        return;
    }
    Runtime& runtime = GetRuntime();
    {
        std::lock_guard lock(runtime.timersMutex);
        // StopCommunication has released the timers of a stopped link, which is what keeps a late
        // failure from connecting again.
        if (runtime.retryTimer) {
            std::weak_ptr<InterProcessBase> weak = weak_from_this();
            runtime.retryTimer->ExpiresAfter(delay);
            runtime.retryTimer->AsyncWait([weak](const boost::system::error_code& error) {
                if (!error)
                    if (const auto self = weak.lock())
                        self->HandleRetryTimer();
            });
        }
    }
    // Idle once the retry is armed: whoever sees the link idle finds the next attempt scheduled.
    SetState(Idle);
    // After the retry is armed, so that the start that this wakes cancels it for sure.
    if (failed)
        SetStartResult(StartFailed);
}

void InterProcessBase::HandleRetryTimer()
{
    std::shared_lock shutdown(g_ShutdownLock, std::try_to_lock);
    if (!shutdown.owns_lock())
        return;
    RD_LOG(Warning, L"InterProcessBase::HandleRetryTimer(): Retrying TCP communication");
    // A connect that cannot even start (no descriptor left) reports no event: it is a failed
    // attempt like a refused one, or the start would wait for ever.
    if (!StartTcpCommunicationInternal())
        RetryCommunication();
}

// Limits one handshake and is armed afresh for each connection. Once StopCommunication has
// released the timers it does nothing.
void InterProcessBase::ArmInitTimer()
{
    Runtime& runtime = GetRuntime();
    std::lock_guard lock(runtime.timersMutex);
    if (!runtime.initTimer)
        return;
    std::weak_ptr<InterProcessBase> weak = weak_from_this();
    runtime.initTimer->ExpiresAfter(std::chrono::seconds(m_InitTimeout.load()));
    runtime.initTimer->AsyncWait([weak](const boost::system::error_code& error) {
        if (!error)
            if (const auto self = weak.lock())
                self->HandleTimer(false);
    });
}

// Serves the init timer and the startup timer. If the service is being waited for, an init timeout
// leads to another attempt with more time; the startup timer, or an init timeout without such
// waiting, aborts a handshake that is stuck.
void InterProcessBase::HandleTimer(bool isStartupTimer)
{
    std::shared_lock shutdown(g_ShutdownLock, std::try_to_lock);
    if (!shutdown.owns_lock())
        return;
    const auto connector = GetNetworkConnector();
    if (connector)
        RD_LOG(Error,
               boost::wformat(L"InterProcessBase::HandleTimer: Init-IPC timed out (state: %1%, send: %2%, rec: %3%)") %
                   GetState() % connector->GetBytesSent() % connector->GetBytesReceived());
    else
        RD_LOG(Error, boost::wformat(L"InterProcessBase::HandleTimer: Init-IPC timed out (state: %1%)") % GetState());
    // ReceivedInitIpcResponse holds m_Mutex while it works. Failing to get it means that an answer
    // may be in progress, so the init timer is given another round instead of tearing the
    // connection down under it.
    std::unique_lock lock(m_Mutex, std::try_to_lock);
    if (m_WaitForService.load() && !isStartupTimer) {
        if (!lock.owns_lock()) {
            ArmInitTimer();
        } else if (GetState() != Initialized) {
            // A slow service gets more time with each attempt, up to the maximum.
            m_InitTimeout.store(std::min(m_InitTimeout.load() + kInitTimeoutStepSeconds, kMaxInitTimeoutSeconds));
            // Released first, because RetryCommunication closes the connector and can call
            // EventConnectFailed, and neither should run under m_Mutex.
            lock.unlock();
            RetryCommunication();
        }
        return;
    }
    if (lock.owns_lock())
        lock.unlock();
    // Only a handshake under way is aborted. A link still in Connecting is left to the retries and
    // their limit, and an in-process connector has no time limit.
    if (connector && connector->GetConnectorType() != kConnectorInProcess && GetState() == Initializing)
        AbortInitializingIPC();
}

// Ends pending waits but keeps the timers, so that a later connection can arm them again.
void InterProcessBase::CancelTimers()
{
    Runtime& runtime = GetRuntime();
    std::lock_guard lock(runtime.timersMutex);
    for (const auto& timer : {runtime.initTimer, runtime.retryTimer, runtime.startupTimer})
        if (timer)
            timer->Cancel();
}

// Takes the timers away for good: from here on ArmInitTimer and RetryCommunication find none and
// arm nothing until MakeTimers runs again. They are moved out under the lock and cancelled after
// it is released.
void InterProcessBase::ReleaseTimers()
{
    std::shared_ptr<rdhelper::CDeadlineTimer> released[3];
    {
        Runtime& runtime = GetRuntime();
        std::lock_guard lock(runtime.timersMutex);
        released[0] = std::move(runtime.initTimer);
        released[1] = std::move(runtime.retryTimer);
        released[2] = std::move(runtime.startupTimer);
    }
    for (const auto& timer : released)
        if (timer)
            timer->Cancel();
}

// Stop and shut-down

void InterProcessBase::StopCommunication(uint32_t reason)
{
    // Callbacks and timers end first, so that no retry is armed while the link is being taken
    // down.
    m_Runtime->callbacks.Stop();
    ReleaseTimers();
    uint32_t recorded;
    {
        std::lock_guard lock(m_DisconnectMutex);
        // The first reason stays. After a terminate request from the service, the stop that
        // follows still reports that request and not its own reason.
        if (m_DisconnectReason == 0)
            m_DisconnectReason = reason;
        recorded = m_DisconnectReason;
    }
    // A start still waiting has nothing left to wait for: the timers that would retry are gone.
    if (GetState() != Initialized)
        SetStartResult(StartFailed);
    const auto connector = GetNetworkConnector();
    if (!connector)
        return;
    if (GetState() == Initialized) {
        // A complete link is not closed here: the service is told, and the connector stays until
        // its closing event arrives. The reason has to be recorded by then, or HandleEvent would
        // take the close for a loss and retry.
        BCommand disconnect = MakeDisconnectIpc(recorded, m_OwnProcessType, false);
        SendCommand(disconnect, m_ServiceProcessType, {}, 0, false);
        return;
    }
    // Before completion there is no one to take leave of, so the connection is dropped at once.
    SetState(Idle);
    DropNetworkConnector();
    RD_LOG(Info, L"InterProcessBase::StopCommunication(): resetting m_NetworkConnector");
}

void InterProcessBase::Shutdown(uint32_t reason)
{
    StopCommunication(reason);
    OnCommunicationStopped();
}

// Stops the process-wide link, once per process. A second caller that comes while the first is
// still at work returns immediately, so its return does not mean that the link is down.
void InterProcessBase::ShutdownIPC(uint32_t reason)
{
    std::unique_lock once(g_ShutdownMutex, std::try_to_lock);
    if (!once.owns_lock())
        return;
    std::unique_lock shutdown(g_ShutdownLock);
    if (!g_ShutdownDone)
        if (const auto link = rdshared::InterProcessSharedInstance.Get())
            link->Shutdown(reason);
    // Set even when there was no link to stop, so later calls do nothing either.
    g_ShutdownDone = true;
}

void InterProcessBase::OnConnectionClosed()
{
    DropNetworkConnector();
    SetState(Idle);
}

// Starts the process-wide link and blocks until the start has ended. serviceRunning is passed on
// as the wait flag, so with a service known to run a handshake that times out is tried again.
// Without proceedIfRunning a running service means false, though OnStartCommunication has been
// called by then.
bool InterProcessBase::ConnectToService(uint16_t port, bool proceedIfRunning, bool serviceRunning)
{
    OnStartCommunication();
    if (!proceedIfRunning && serviceRunning)
        return false;
    const auto link = rdshared::InterProcessSharedInstance.Get();
    const bool started = link && link->StartCommunication(port, serviceRunning);
    if (!started)
        RD_LOG(Warning, serviceRunning ? L"Service is running but IPC connection failed"
                                       : L"Service status unknown, IPC connection failed");
    return started;
}

bool InterProcessBase::KillNetworkConnector()
{
    if (!GetNetworkConnector())
        return false;
    RD_LOG(Warning,
           L"InterProcessBase::KillNetworkConnector(): m_NetworkConnector is not NULL. "
           L"EventFuncError_Closed not received");
    DropNetworkConnector();
    return true;
}

// Peers

bool InterProcessBase::IsConnectedToService()
{
    // ReceivedDisconnectIpc sets the process number back to 0, so an entry left over from an
    // earlier connection does not count.
    const ProcessEntry service = GetProcessEntry(m_ServiceProcessType);
    return service.processId != 0 && service.runsAsRoot;
}

// Process types are bits of a mask. If all types together were 15, the service 2 and this process
// 4, the result without connectedOnly would be 15 without 2 and 4, which is 9.
uint32_t InterProcessBase::GetDestinationMask(bool connectedOnly) const
{
    if (connectedOnly)
        return m_ConnectedProcesses.load() & ~m_ServiceProcessType;
    return AllProcessTypes & ~m_ServiceProcessType & ~m_OwnProcessType;
}

// Returns a copy, so the caller reads number and flags that belong together after the lock is
// gone.
InterProcessBase::ProcessEntry InterProcessBase::GetProcessEntry(uint32_t processType)
{
    std::lock_guard lock(m_ProcessesMutex);
    return m_Processes[processType];
}

// The handshake

void InterProcessBase::StartIPCAuthentication()
{
    // The state changes before the challenge goes out: from now on EventNoError means data to
    // read, so a quick answer is read and does not start a second handshake.
    SetState(Initializing);
    const auto connector = GetNetworkConnector();
    if (!connector) {
        RD_LOG(Critical, L"InterProcessBase::StartIPCAuthentication(): networkConnector no longer available!");
        return;
    }
    // Status 1 means that the challenge is out and its answer awaited, status 2 that the service's
    // answer was accepted and ours sent. It is set before sending, because Received_IPCAuth
    // refuses an answer in any other status.
    connector->SetIPCAuthStatus(1);
    const rdhelper::ByteArrayTuple challenge = rdencrypt::CreateRandomBytes(kIpcChallengeLength);
    // The challenge goes into the connector's hash exactly as it is sent. VerifyIpcAuthAnswer
    // later judges the service's answer by that hash, and no other copy of the challenge is kept
    // here.
    rdhelper::HashUpdate(connector->GetIPCAuthHash(), challenge.data.get(), challenge.length);
    BCommand command = MakeIpcControl(IpcControl::IPCAuth);
    command.SetParamBuffer(IpcAuthParam::Challenge, challenge);
    connector->SendBCommand(command);
    if (connector->GetConnectorType() != kConnectorInProcess)
        ArmInitTimer();
}

// Checks the status, then the service's answer, then the user who owns the service's end. Our own
// answer leaves only after all of them have passed; any failure drops the connection.
void InterProcessBase::Received_IPCAuth(const BCommand& command)
{
    const auto connector = GetNetworkConnector();
    if (!connector) {
        AbortInitializingIPC();
        return;
    }
    // Refuses an answer that was not asked for and a second one after the handshake.
    if (const int32_t status = connector->GetIPCAuthStatus(); status != 1) {
        RD_LOG(Error, boost::wformat(L"InterProcessBase::Received_IPCAuth() invalid state %1%") % status);
        AbortInitializingIPC();
        return;
    }
    if (!VerifyIpcAuthAnswer(connector->GetIPCAuthHash(), GetIpcAuthConstant(IpcAuthConstantKind::Service), command)) {
        RD_LOG(Error, L"InterProcessBase::Received_IPCAuth() invalid response");
        AbortInitializingIPC();
        return;
    }
    // The order matters: IsServiceOwnerTrusted has the connector learn the peer's user, which the
    // second condition then compares. An unknown user is an empty optional and equals no user
    // number, so it is refused. With m_OwnServiceOnly set, a service run by root is refused over
    // TCP as well.
    if (!IsServiceOwnerTrusted(*connector) ||
        (m_OwnServiceOnly.load() && connector->GetConnectorType() == kConnectorTcp &&
         connector->GetVerifiedUserID() != std::optional<uint32_t>(rdhelper::GetCurrentUserID()))) {
        RD_LOG(Critical, boost::wformat(L"InterProcessBase::Received_IPCAuth() the service's end belongs to user %1%, "
                                        L"neither root nor this user; not answered") %
                             (connector->GetVerifiedUserID() ? std::to_wstring(*connector->GetVerifiedUserID())
                                                             : std::wstring(L"unknown")));
        AbortInitializingIPC();
        return;
    }
    // Answers the service's challenge with the client constant, while the service's answer was
    // checked with the service constant, so the two directions are kept apart.
    const IpcDigest answer =
        IpcAuthAnswer(command.GetParam(IpcAuthParam::Challenge), GetIpcAuthConstant(IpcAuthConstantKind::Client));
    BCommand reply = MakeIpcControl(IpcControl::IPCAuth);
    reply.SetParam(IpcAuthParam::Answer, answer.data(), static_cast<int32_t>(answer.size()));
    connector->SendBCommand(reply);
    // Must precede SendInitIpc: ProcessCommand lets ordinary commands through only in status 2,
    // and the responses may come at once.
    connector->SetIPCAuthStatus(2);
    SendInitIpc();
}

void InterProcessBase::FillInitIpcCommand(BCommand& command)
{
    command.SetParamU32(InitIpcParam::ProcessId, static_cast<uint32_t>(rdplatform::CurrentProcessId()));
    command.SetParamU32(InitIpcParam::ProcessType, m_OwnProcessType);
    command.SetParamU8(InitIpcParam::RunsAsRoot, rdhelper::IsCurrentUserRootUser() ? 1 : 0);
    command.SetParamU8(InitIpcParam::Flag13, 0);
    SetIpcVersion(command, InitIpcParam::VersionMajor, InitIpcParam::VersionMinor, InitIpcParam::VersionBuild);
    command.SetParamU32(InitIpcParam::UserId, rdhelper::GetCurrentUserID());
}

void InterProcessBase::SendInitIpc()
{
    BCommand command = MakeIpcControl(IpcControl::InitIPC);
    FillInitIpcCommand(command);
    // Addressed to the service and to the other process types; ReceivedInitIpcResponse collects
    // the answers. InitIPC is among the few types that SendCommand lets out while the link is
    // still Initializing.
    SendCommand(command, m_ServiceProcessType | (AllProcessTypes & ~m_ServiceProcessType & ~m_OwnProcessType), {}, 0,
                false);
}

// A peer has announced itself. Its entry is stored before the response goes out and before the
// signal fires, so that slots already find it.
void InterProcessBase::ReceivedInitIpc(const BCommand& command)
{
    const uint32_t type = command.GetParamU32(InitIpcParam::ProcessType).value;
    // Adds the type's bit to the mask; a repeated announcement changes nothing there.
    m_ConnectedProcesses.fetch_or(type);
    RD_LOG(Info, boost::wformat(L"Received Control_InitIPC processtype=%1%") % type);
    const uint32_t processId = command.GetParamU32(InitIpcParam::ProcessId).value;
    {
        std::lock_guard lock(m_ProcessesMutex);
        // Replaces the whole entry, so a peer that was restarted is known by its new process
        // number.
        m_Processes[type] = {processId, command.GetParamU8(InitIpcParam::RunsAsRoot).value != 0,
                             command.GetParamU8(InitIpcParam::Flag13).value != 0};
    }
    if (type == m_ServiceProcessType) {
        if (const auto connector = GetNetworkConnector()) {
            connector->SetProcessID(processId);
            connector->SetProcessType(type);
        } else {
            RD_LOG(Critical, L"InterProcessBase::ReceivedInitIpc(): networkConnector is no longer valid!");
        }
    }
    if (type == ProcessTypeDesktop)
        OnDesktopProcessConnected();
    BCommand response = MakeInitIpcResponse(m_OwnProcessType, static_cast<uint32_t>(rdplatform::CurrentProcessId()),
                                            rdhelper::IsCurrentUserRootUser());
    SendCommand(response, type, {}, 0, false);
    m_Runtime->onProcessConnected(type);
}

// Records one process's answer and completes the link when the last expected one is in. Control
// dispatch here only logs such a command, so a derived class has to pass it on to this method.
void InterProcessBase::ReceivedInitIpcResponse(const BCommand& command)
{
    // Held to the end, so that HandleTimer does not retry in the middle. The slots and the On...
    // methods called from here therefore run under m_Mutex.
    std::lock_guard lock(m_Mutex);
    const auto connector = GetNetworkConnector();
    if (!connector)
        RD_LOG(Critical,
               boost::wformat(L"InterProcessBase::ReceivedInitIpcResponse(): networkConnector is no longer available! "
                              L"state: %1%") %
                   GetState());
    const uint32_t type = command.GetParamU32(InitIpcResponseParam::ProcessType).value;
    const uint32_t processId = command.GetParamU32(InitIpcResponseParam::ProcessId).value;
    // The service stamps what it relays with the sender's type: a process answers for its own type
    // only, or it would pass for the service or for a peer that is not there (and be sent what is
    // meant for that one alone).
    if (const auto sender = command.GetParamU32(ParamSenderType); sender.length && sender.value != type) {
        RD_LOG_LIMITED(m_Runtime->refusedLog, L"refused, an answer for another type", Critical,
                       boost::wformat(L"InterProcessBase::ReceivedInitIpcResponse(): process type %1% answered for "
                                      L"process type %2%; refused") %
                           sender.value % type);
        return;
    }
    m_ConnectedProcesses.fetch_or(type);
    bool runsAsRoot = command.GetParamU8(InitIpcResponseParam::RunsAsRoot).value != 0;
    // Over TCP any local user can answer in the service's place: root only on the kernel's word,
    // asked once the service has answered (before it has accepted, its socket has no owner yet).
    if (type == m_ServiceProcessType && connector && connector->GetConnectorType() == kConnectorTcp) {
        if (const auto tcp = std::dynamic_pointer_cast<rdhelper::CTcpProcessConnector>(connector);
            tcp && !tcp->GetVerifiedUserID())
            tcp->LearnPeerCredentials();
        // The answer's own claim and user number 0 from the connection must both hold. If the user
        // could not be learnt, the service does not count as root.
        runsAsRoot = runsAsRoot && connector->GetVerifiedUserID() == std::optional<uint32_t>(0);
    }
    {
        std::lock_guard processes(m_ProcessesMutex);
        m_Processes[type] = {processId, runsAsRoot, command.GetParamBool(InitIpcResponseParam::Flag13).value};
    }
    RD_LOG(Info, boost::wformat(L"Received Control_InitIPC_Response processtype=%1%") % type);
    // An answer without this parameter leaves the last known set in place.
    if (const auto running = command.GetParamU32(InitIpcResponseParam::RunningProcesses); running.length) {
        m_RunningProcesses.store(running.value);
        RD_LOG(Info, boost::wformat(L"Received Control_InitIPC_Response runningProcesses=%1%") % running.value);
    }
    if (type == m_ServiceProcessType) {
        if (connector) {
            connector->SetProcessID(processId);
            connector->SetProcessType(type);
        }
        OnServiceInitialized();
        OnServiceSessionFlag(command.GetParamBool(InitIpcResponseParam::SessionFlag).value);
    }
    if (type == ProcessTypeDesktop && !rdhelper::IsAgentProcess())
        OnDesktopProcessConnected();
    const uint32_t running = m_RunningProcesses.load();
    // Complete means that the set of running processes equals this one plus those that answered.
    // With running 7 and this process 4, an answer from 1 gives 5 and the wait goes on; the answer
    // from 2 gives 7. A set of 0 means that the service has not named it yet.
    if (running == 0 || running != (m_OwnProcessType | m_ConnectedProcesses.load()))
        return;
    // A response replayed once the link is complete must not complete it again: the start event
    // would stay set for a later start, and everything that follows completion would run twice.
    if (GetState() == Initialized)
        return;
    RD_LOG(Info, boost::wformat(L"Control_InitIPC_Response: all processes %1% completely initialized") % running);
    // The state must change before the queue is sent. SendCommand looks at the state again under
    // the queue's mutex, so a concurrent command either gets into the queue before it is emptied
    // or goes out directly.
    SetState(Initialized);
    m_Reconnecting.store(false);
    m_RetryCount.store(0);
    CancelTimers();
    SendQueuedCommands();
    // Before the start result, so that the slots have run by the time this wakes
    // StartCommunication.
    m_Runtime->onInitialized();
    SetStartResult(StartSucceeded);
    {
        // If dispatching is already on, as it can be on a rebuilt link, what was held during the
        // handshake is processed now. Otherwise it stays queued until ProcessQueuedCommands(true).
        std::lock_guard receive(m_ReceiveMutex);
        if (m_DispatchEnabled)
            DrainIncomingQueue();
    }
    OnIpcInitialized();
    BCommand connected = MakeIpcControl(IpcControl::IPCConnected);
    SendCommand(connected, m_ServiceProcessType, {}, 0, false);
}

// Drops the connection without arming a retry; what happens next is up to EventConnectFailed.
void InterProcessBase::AbortInitializingIPC()
{
    if (GetNetworkConnector()) {
        DropNetworkConnector();
        RD_LOG(Info, L"InterProcessBase::AbortInitializingIPC(): resetting m_NetworkConnector");
    }
    EventConnectFailed();
}

// Besides clearing the peer's bit this ends the callbacks that wait for it, which could otherwise
// only run into their timeouts.
void InterProcessBase::ReceivedDisconnectIpc(const BCommand& command)
{
    const uint32_t type = command.GetParamU32(DisconnectIpcParam::ProcessType).value;
    RD_LOG(Info, boost::wformat(L"Received Control_DisconnectIPC processtype=%1%") % type);
    m_ConnectedProcesses.fetch_and(~type);
    // The replies wait in this link's registry, not in the process-wide one.
    m_Runtime->callbacks.CancelByProcessMask(type);
    std::lock_guard lock(m_ProcessesMutex);
    // Only the number is cleared; 0 marks the process as gone.
    m_Processes[type].processId = 0;
}

bool InterProcessBase::IsFromService(const BCommand& command) const
{
    // The service marks what it forwards with the sender's verified type; its own commands carry
    // no mark. Another process must not end or steer this one.
    const auto sender = command.GetParamU32(ParamSenderType);
    if (!sender.length || sender.value == m_ServiceProcessType)
        return true;
    RD_LOG_LIMITED(m_Runtime->refusedLog, L"refused, only the service may send it", Critical,
                   boost::wformat(L"InterProcessBase::ProcessControlCommand(): Command %1% from process type %2% "
                                  L"refused, only the service may send it") %
                       unsigned(command.GetType()) % sender.value);
    return false;
}

// The constants of the challenge are no secret and any local user may listen on the port while
// the service is not running: the service is root's or, without one, this user's own. Asked once
// the service has answered, when its end of the connection surely has an owner.
bool InterProcessBase::IsServiceOwnerTrusted(CProcessConnector& connector)
{
    if (connector.GetConnectorType() != kConnectorTcp)
        return true;
    if (auto* tcp = dynamic_cast<rdhelper::CTcpProcessConnector*>(&connector); tcp && !tcp->GetVerifiedUserID())
        tcp->LearnPeerCredentials();
    const std::optional<uint32_t> uid = connector.GetVerifiedUserID();
    // If the user could not be learnt, the answer is no.
    return uid && (*uid == 0 || *uid == rdhelper::GetCurrentUserID());
}

void InterProcessBase::ReceivedTerminateProcess()
{
    {
        // m_TerminateMutex is taken before m_DisconnectMutex; code that needs both has to keep
        // this order.
        std::lock_guard lock(m_TerminateMutex);
        m_TerminateRequested = true;
        RD_LOG(Info, L"Received Control_TerminateProcess");
        std::lock_guard reason(m_DisconnectMutex);
        if (m_DisconnectReason == 0)
            m_DisconnectReason = DisconnectReason::TerminatedByNetwork;
    }
    // Called with both locks released, because ending the process may stop the link, and
    // StopCommunication takes m_DisconnectMutex.
    TerminateProcess();
}

void InterProcessBase::ProcessControlCommand(const std::shared_ptr<BCommand>& command)
{
    const uint8_t type = command->GetType();
    // These types are kept from the registered control handlers, so that a handler cannot take the
    // link's own bookkeeping away.
    const bool handshake = type == IpcControl::InitIPC || type == IpcControl::InitIPCResponse ||
                           type == IpcControl::TerminateProcess || type == IpcControl::DisconnectIPC;
    if (!handshake && HandledByControlHandler(command))
        return;
    switch (type) {
    case IpcControl::InitIPC:
        ReceivedInitIpc(*command);
        break;
    case IpcControl::InitIPCResponse:
        RD_LOG(Error, L"InterProcessBase::ProcessControlCommand(): InitIPC_Response must be handled by child classes");
        break;
    case IpcControl::TerminateProcess:
        if (IsFromService(*command))
            ReceivedTerminateProcess();
        break;
    case IpcControl::DisconnectIPC:
        // Only the service tells which process left.
        if (IsFromService(*command))
            ReceivedDisconnectIpc(*command);
        break;
    // Reached only when no control handler is set for this type.
    case kControlAccountInfo:
        RD_LOG(Warning, L"Received AccountInfo but ServerThread has already terminated");
        break;
    case kControlSignal:
        // A missing or false value leaves the signal as it is and does not take it back.
        if (const auto set = command->GetParamBool(1); set.length && set.value)
            m_ControlSignal->Set(rdhelper::CEvent::Signalled, true);
        break;
    case kControlManagedDevice:
        m_Runtime->controlCenter.ReceiveIpcCommand(*command);
        break;
    case kControlRouterTime:
        Receive_RouterTime(*command);
        break;
    // Accepted without any effect, and without the error logged for unknown types.
    case 110: case 114: case 116:
        break;
    default:
        RD_LOG(Error,
               boost::wformat(L"InterProcessBase::ProcessControlCommand Command %1% not handled") % unsigned(type));
        break;
    }
}

// Routing

static_assert(InterProcessBase::ReplyCallbackKind == rdclientbase::CTimedCallback::GroupIpcReply);

// Sends the command now or queues it until the link is complete. The result is the request number,
// which does not tell whether the command has gone out; 0 means that onlyIfConnected found none of
// the targets. The caller's command is changed: number, sender and destination stay in it.
uint32_t InterProcessBase::SendCommand(BCommand& command, uint32_t destinationMask, ReplyCallback callback,
                                       uint32_t timeoutSeconds, bool onlyIfConnected)
{
    // One connected target is enough to go on. If there is none, the callback is told of the
    // failure on the caller's thread, before this call returns.
    if (onlyIfConnected && (destinationMask & m_ConnectedProcesses.load()) == 0) {
        if (callback)
            callback(std::make_shared<BCommand>(), rdclientbase::CallbackFailed);
        return 0;
    }
    // A number that is already set is kept; a new one is drawn only for 0.
    uint32_t requestId = command.GetParamU32(BCommand::ParamRequestId).value;
    if (requestId == 0) {
        requestId = BCommand::NextRequestId();
        command.SetParamU32(BCommand::ParamRequestId, requestId);
    }
    command.SetParamU32(ParamSenderType, m_OwnProcessType);
    if (callback) {
        // The mask is stored while it still holds this process's own bit, so a command sent to
        // oneself can be answered by oneself. Only the types in it may answer.
        auto wrapped = std::make_shared<rdclientbase::CBCommandCallback>(
            [callback](const BCommand& answer, rdclientbase::ECallbackResult result) {
                callback(std::make_shared<BCommand>(answer), result);
            },
            destinationMask);
        // Registered before the command leaves, or a quick answer would find no callback.
        m_Runtime->callbacks.Add(ReplyCallbackKind, requestId, wrapped, timeoutSeconds);
    }
    // This process gets its own copy: the original still receives a destination below and belongs
    // to the caller, who may be done with it before the strand runs.
    if (destinationMask & m_OwnProcessType) {
        // In order with the received commands on the link's strands, never beside them.
        DeliverOnStrand(std::make_shared<BCommand>(command));
        destinationMask &= ~m_OwnProcessType;
    }
    if (destinationMask == 0)
        return requestId;
    command.SetParamU32(ParamDestination, destinationMask);
    auto connector = GetNetworkConnector();
    const int state = GetState();
    // The handshake itself has to pass before the link is Initialized, or it would wait in a queue
    // that only its own completion empties.
    const bool early = ClassOf(command) == BCommand::ClassIpcControl &&
                       (command.GetType() == IpcControl::InitIPC || command.GetType() == 97 ||
                        command.GetType() == IpcControl::InitIPCContinue);
    if (connector && (state == Initialized || (state == Initializing && early))) {
        connector->SendBCommand(command);
        return requestId;
    }
    // The state is looked at again under the lock. If the link became complete after the first
    // look, SendQueuedCommands may already have run, and a command queued now would lie there
    // until the next completion.
    std::lock_guard lock(m_OutgoingMutex);
    connector = GetNetworkConnector();
    if (GetState() == Initialized && connector)
        connector->SendBCommand(command);
    else
        m_OutgoingQueue.push_back(command);
    return requestId;
}

void InterProcessBase::SendValueToService(uint32_t valueId, int64_t value)
{
    BCommand command(ControlSendValueToService, BCommand::ClassIpcControl);
    command.SetParamU32(ParamValueId, valueId);
    command.SetParamInt64(ParamValue, value);
    SendCommand(command, ProcessTypeService, {}, 0, false);
}

// Uses the same command type as SendValueToService; the two differ in carrying ParamText or
// ParamValue.
void InterProcessBase::SendTextToService(uint32_t valueId, const std::wstring& text)
{
    BCommand command(ControlSendValueToService, BCommand::ClassIpcControl);
    command.SetParamU32(ParamValueId, valueId);
    command.SetParamString(ParamText, text);
    SendCommand(command, ProcessTypeService, {}, 0, false);
}

void InterProcessBase::SendQueuedCommands()
{
    // Held until the queue is empty, so SendCommand cannot add to it halfway. Commands go out in
    // the order they were queued.
    std::lock_guard lock(m_OutgoingMutex);
    if (m_OutgoingQueue.empty())
        return;
    RD_LOG(Verbose, boost::wformat(L"InterProcess: Sending %1% queued command(s).") % m_OutgoingQueue.size());
    const auto connector = GetNetworkConnector();
    while (!m_OutgoingQueue.empty()) {
        if (connector)
            connector->SendBCommand(m_OutgoingQueue.front());
        m_OutgoingQueue.pop_front();
    }
}

// Reads until the connector has nothing more, since one event can stand for several commands. Each
// is handed to its strand or, if it came too early, held back.
void InterProcessBase::ReadCommands()
{
    std::unique_lock lock(m_ReceiveMutex);
    for (;;) {
        // Fetched anew for each command, because the lock is released in between and the connector
        // may be dropped or replaced meanwhile.
        const auto connector = GetNetworkConnector();
        if (!connector)
            break;
        std::shared_ptr<BCommand> command = connector->ReadBCommand();
        if (!command)
            break;
        if ((GetState() != Initialized || !m_DispatchEnabled) && !PassesEarly(*command)) {
            // The connector is kept with the command, so that ProcessCommand can later judge it by
            // the connection it came over.
            m_IncomingQueue.push_back({std::move(command), connector});
            continue;
        }
        // Released for the delivery, because a strand may run the command within the call and
        // m_ReceiveMutex must not be held for as long as a handler takes.
        lock.unlock();
        DeliverOnStrand(command, connector);
        lock.lock();
        // Carries out a stop that ProcessQueuedCommands(false) could not make itself because this
        // loop held the lock.
        if (m_StopDispatchRequested)
            m_DispatchEnabled = false;
    }
}

// Order is kept within each strand but not between the two. The lambda holds the link, the command
// and its connection until it has run. A command of this process comes without a source.
void InterProcessBase::DeliverOnStrand(const std::shared_ptr<BCommand>& command,
                                       const std::shared_ptr<CProcessConnector>& source)
{
    Runtime& runtime = GetRuntime();
    runtime.MakeStrands();
    rdhelper::CStrand& strand = RunsOnMediaStrand(*command) ? *runtime.media : *runtime.general;
    std::shared_ptr<InterProcessBase> self = shared_from_this();
    strand.Dispatch([self, command, source] { self->ProcessCommand(command, source); });
}

// A command passes three stages: the handshake check of its connection, the match with a waiting
// reply, and dispatch by class. The first is skipped for commands of this process.
void InterProcessBase::ProcessCommand(const std::shared_ptr<BCommand>& command,
                                      const std::shared_ptr<CProcessConnector>& source)
{
    const auto connector = GetNetworkConnector();
    // A command of this process never came over a connection, so it is no answer to a challenge.
    // One that waited on the strand while its connection was replaced is judged by the
    // connection it came over, not by the handshake of the new one.
    if (source && source != connector) {
        // A late command of an old connection that had not finished its handshake is dropped
        // quietly; aborting here would hit the new connection.
        if (source->GetIPCAuthStatus() != 2)
            return;
    } else if (source && source->GetIPCAuthStatus() != 2) {
        // Until the handshake is done, an IPCAuth of the control class is the only command
        // accepted; anything else ends the connection.
        if (ClassOf(*command) == BCommand::ClassIpcControl && command->GetType() == IpcControl::IPCAuth) {
            // Something does answer on the port, so from now on a handshake that times out is
            // tried again by HandleTimer and not aborted.
            if (connector->GetConnectorType() == kConnectorTcp)
                m_WaitForService.store(true);
            Received_IPCAuth(*command);
        } else {
            RD_LOG(Error,
                   boost::wformat(L"InterProcessBase::ProcessCommand expected Control_IPCAuth, received CC=%1% CT=%2%, "
                                  L"state=%3%") %
                       unsigned(ClassOf(*command)) % unsigned(command->GetType()) % connector->GetIPCAuthStatus());
            AbortInitializingIPC();
        }
        return;
    }
    uint32_t answered = command->GetParamU32(BCommand::ParamAnsweredRequest).value;
    // Answers of the account class may carry the request's number as their own. For other classes
    // this must not be assumed, because SendCommand gives each command a number.
    if (answered == 0 && ClassOf(*command) == BCommand::ClassAccount)
        answered = command->GetParamU32(BCommand::ParamRequestId).value;
    if (answered != 0) {
        // Request numbers are easy to guess: only a process of a type the request went to may
        // answer it. The service marks what it forwards with the sender's type; its own carry none.
        const auto sender = command->GetParamU32(ParamSenderType);
        const uint32_t senderMask = sender.length ? sender.value : m_ServiceProcessType;
        // The entry is taken out, so a second answer finds none. Without a match, whether the
        // number is unknown or the sender was not asked, the command goes on to normal dispatch.
        if (const auto entry = m_Runtime->callbacks.TakeAnsweredBy(ReplyCallbackKind, answered, senderMask)) {
            if (auto* reply = dynamic_cast<rdclientbase::CBCommandCallback*>(entry.get()))
                reply->Answer(*command);
            // An answer normally ends with its callback; this flag lets the handlers see it as
            // well.
            const auto alsoDispatch = command->GetParamBool(ParamAlsoDispatch);
            if (!(alsoDispatch.length && alsoDispatch.value))
                return;
        }
    }
    DispatchByClass(command);
}

// A handler set for a class replaces the built-in treatment entirely. One for class 1 would also
// bypass the control handlers and the checks in ProcessControlCommand.
void InterProcessBase::DispatchByClass(const std::shared_ptr<BCommand>& command)
{
    const uint8_t commandClass = ClassOf(*command);
    {
        std::unique_lock lock(m_ClassHandlersMutex);
        if (const auto found = m_ClassHandlers.find(commandClass); found != m_ClassHandlers.end()) {
            // Copied and called without the lock, so that the handler may itself set or remove
            // handlers and the other strand is not held up.
            const ClassHandler handler = found->second;
            lock.unlock();
            handler(command);
            return;
        }
    }
    switch (commandClass) {
    case 1: ProcessControlCommand(command); break;
    case 2: ProcessSocketCommand(command); break;
    case 3: ProcessBuddyCommand(command); break;
    case 4: case 12: ProcessPartnerCommand(command); break;
    case 6: ProcessMeetingCommand(command); break;
    case 13: ProcessWakeupCommand(command); break;
    // Commands of other classes are dropped without a message.
    default: break;
    }
}

// An empty handler removes the entry. The old one may still run once afterwards, because
// HandledByControlHandler calls a copy outside the lock. The handshake types do not reach these
// handlers.
void InterProcessBase::SetControlHandler(uint8_t controlType, ClassHandler handler)
{
    std::lock_guard lock(m_ClassHandlersMutex);
    if (handler)
        m_ControlHandlers[controlType] = std::move(handler);
    else
        m_ControlHandlers.erase(controlType);
}

bool InterProcessBase::HandledByControlHandler(const std::shared_ptr<BCommand>& command)
{
    ClassHandler handler;
    {
        std::lock_guard lock(m_ClassHandlersMutex);
        const auto found = m_ControlHandlers.find(command->GetType());
        if (found == m_ControlHandlers.end())
            return false;
        handler = found->second;
    }
    handler(command);
    return true;
}

void InterProcessBase::SetRouterClock(std::weak_ptr<IpcRouterClock> clock)
{
    std::lock_guard lock(m_Runtime->clockMutex);
    m_Runtime->routerClock = std::move(clock);
}

void InterProcessBase::Receive_RouterTime(const BCommand& command)
{
    std::shared_ptr<IpcRouterClock> clock;
    {
        // Only the reference is taken under the lock. It keeps the clock alive during the call
        // below, which then does not block SetRouterClock.
        std::lock_guard lock(m_Runtime->clockMutex);
        clock = m_Runtime->routerClock.lock();
    }
    if (clock)
        clock->ReceviedRouterTime(command);
    else
        RD_LOG(Warning, L"InterProcessBase::Receive_RouterTime() No clock.");
}

bool InterProcessBase::WaitForControlSignal(std::chrono::milliseconds limit)
{
    return m_ControlSignal->Wait(std::chrono::duration_cast<std::chrono::microseconds>(limit)) ==
           rdhelper::CEvent::Signalled;
}

// An empty handler brings back the built-in treatment of the class. As with control handlers, a
// call already under way still finishes with the old one.
void InterProcessBase::SetClassHandler(uint8_t commandClass, ClassHandler handler)
{
    std::lock_guard lock(m_ClassHandlersMutex);
    if (handler)
        m_ClassHandlers[commandClass] = std::move(handler);
    else
        m_ClassHandlers.erase(commandClass);
}

// Switching on first processes what was held back and enables dispatch only after that, on the
// general strand. It may therefore still be off when this returns; m_DrainEvent tells when it is
// done.
void InterProcessBase::ProcessQueuedCommands(bool enable)
{
    if (!enable) {
        // Tries only, so that the caller is not held up by a thread that is reading. That thread
        // finds the request and switches dispatch off itself.
        std::unique_lock lock(m_ReceiveMutex, std::try_to_lock);
        if (lock.owns_lock())
            m_DispatchEnabled = false;
        else
            m_StopDispatchRequested = true;
        return;
    }
    if (!GetNetworkConnector())
        RD_LOG(Critical, L"Unsafe processing of queued commands.");
    // On the general strand, where received commands are dispatched too, so the two never overlap.
    Runtime& runtime = GetRuntime();
    runtime.MakeStrands();
    std::shared_ptr<InterProcessBase> self = shared_from_this();
    runtime.general->Dispatch([self] {
        std::lock_guard lock(self->m_ReceiveMutex);
        self->DrainIncomingQueue();
    });
}

void InterProcessBase::DrainIncomingQueue()
{
    // Runs under the receive mutex (recursive), so that nothing is queued between the last look
    // at the queue and enabling dispatch.
    if (!m_IncomingQueue.empty())
        RD_LOG(Verbose, boost::wformat(L"InterProcessBase: Processing %1% commands") % m_IncomingQueue.size());
    while (!m_IncomingQueue.empty()) {
        // Taken out of the queue before it is processed, because the handler may come back to the
        // queue on this thread. Held commands, media ones included, run right here in the order
        // they came and do not go through DeliverOnStrand.
        HeldCommand held = std::move(m_IncomingQueue.front());
        m_IncomingQueue.pop_front();
        ProcessCommand(held.command, held.source);
    }
    // Only now may ReadCommands deliver directly; any earlier, a new command could overtake the
    // held ones.
    m_DispatchEnabled = true;
    m_DrainEvent->Set(rdhelper::CEvent::Signalled, true);
}

} // namespace rdinterprocessbase

namespace rdshared {

// The process-wide link that ShutdownIPC and ConnectToService use. It is initialised at compile
// time, so it is ready before the dynamic initialisation of any other global could ask for it.
constinit rdhelper::SharedInstance<rdinterprocessbase::InterProcessBase> InterProcessSharedInstance;

} // namespace rdshared
