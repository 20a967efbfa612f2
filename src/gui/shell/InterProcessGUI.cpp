#include "gui/shell/InterProcessGUI.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/host/CServerGUI.h"
#include "gui/host/CServerThreadInfo.h"
#include "gui/host/SessionManagerServer.h"
#include "gui/shell/ConnectionStatusLine.h"
#include "gui/shell/IpcControlCommandDispatcher.h"
#include "gui/shell/MainWindowGuiCommandHandler.h"
#include "gui/shell/ProxyControlCommandHandler.h"
#include "gui/shell/ProxySettingsReporter.h"
#include "ipc/CIntraProcessConnector.h"
#include "ipc/DefaultIpcCommandHandler.h"
#include "ipc/IpcCommandDispatcher.h"
#include "ipc/IpcHandshake.h"
#include "ipc/OwnServicePort.h"
#include "ipc/ProcessControl.h"
#include "ipc/UserIdentity.h"
#include "network/CInterProcessNetwork.h"
#include "network/NetworkSingletons.h"
#include "session/CEventHub.h"
#include "session/CEventProperties.h"
#include "session/CPseudoSocket.h"
#include "session/CRDMessageBoxHandler.h"
#include "desktop/DesktopGuiCommands.h"
#include "session/ClientFeatureFlags.h"
#include "session/ClientSettingsKeys.h"
#include "session/EditionTag.h"
#include "session/EventType.h"
#include "login/SecureNetwork.h"
#include "settings/Settings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

#include <cstdlib>
#include <utility>

namespace rdgui {

namespace {

using rdhelper::BCommand;
using rdhelper::LogLevel::Critical;
using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Warning;
namespace DisconnectIpcParam = rdinterprocessbase::DisconnectIpcParam;
namespace DisconnectReason = rdinterprocessbase::DisconnectReason;
namespace IpcControl = rdinterprocessbase::IpcControl;

constexpr int kConnectorInProcess = rdhelper::CProcessConnector::ConnectorTypeIntraProcess;

// The operating-system session's events, the service's questions about this machine's sessions
// and the instant-support errors: another local process must not fake them.
bool IsServiceOnlyControl(uint8_t type)
{
    switch (type) {
    case CServerGUI::kTypeAcknowledged19:
    case CServerGUI::kTypeCloseQuestion:
    case CServerGUI::kTypeSessionEvent:
    case CServerGUI::kTypeAcknowledged69:
    case MainWindowGuiCommandHandler::kTypeInstantSupportError:
        return true;
    default:
        return false;
    }
}

// Parameters the interface adds to its Control_InitIPC.
namespace GuiInitIpcParam {
constexpr uint8_t SettingsVersion = 4;
constexpr uint8_t EditionTag = 5;
constexpr uint8_t Language = 6;
constexpr uint8_t HideOnlineState = 7;
constexpr uint8_t FeatureFlags = 14;
constexpr uint8_t ExtendedFeatureFlags = 15;
constexpr uint8_t Display = rdinterprocessbase::InitIpcParam::Display;
constexpr uint8_t XAuthority = rdinterprocessbase::InitIpcParam::XAuthority;
} // namespace GuiInitIpcParam

// The session's display as this GUI sees it; the service checks what it is sent.
void AddDisplayEnvironment(BCommand& command)
{
    for (const auto& [id, name] : {std::pair(GuiInitIpcParam::Display, "DISPLAY"),
                                   std::pair(GuiInitIpcParam::XAuthority, "XAUTHORITY")})
        if (const char* value = std::getenv(name); value && value[0])
            command.SetParamString(id, rdhelper::Utf8ToWString(value));
}

constexpr int32_t kPropertySessionId = 1000;
constexpr int32_t kProxyTypeNone = 0;
constexpr int32_t kProxyTypeManual = 2;

std::shared_ptr<rdshared::UserSettings> CurrentUserSettings()
{
    return rdshared::UserSettingsInstance.Get();
}

} // namespace

struct InterProcessGUI::Impl {
    // Filled by the constructor and never changed afterwards, so it is read without a lock.
    std::map<uint8_t, std::shared_ptr<rdinterprocessbase::IpcCommandDispatcher>> dispatchers;
    std::shared_ptr<IpcControlCommandDispatcher> control;
    std::shared_ptr<rdinterprocessbase::DefaultIpcCommandHandler> defaultHandler;
    std::shared_ptr<ProxyControlCommandHandler> proxyHandler;
    const std::shared_ptr<rdshared::SecureNetwork> secureNetwork = rdshared::SecureNetwork::GetInstance();

    std::mutex reporterLock;
    rdplatform::EnvironmentReader proxyEnvironment;
    std::unique_ptr<ProxySettingsReporter> reporter;

    std::atomic<bool> versionRefused{false};
    std::weak_ptr<rdshared::CRDMessageBoxHandler> messageBoxes;  // under the link's m_lock

    std::mutex terminateLock;  // also over runsAsRoot
    TerminateHandler terminate;
    bool terminated = false;
    std::function<bool()> runsAsRoot = [] { return rdhelper::IsCurrentUserRootUser(); };

    bool RunsAsRoot()
    {
        std::function<bool()> question;
        {
            std::lock_guard lock(terminateLock);
            question = runsAsRoot;
        }
        return question();
    }

    // Another local process can send what only the service may, without end.
    mutable rdhelper::LogRepeatLimiter refusedLog{[] { return std::wstring(L"InterProcessGUI"); }};

    rdinterprocessbase::IpcCommandDispatcher* Dispatcher(uint8_t commandClass) const
    {
        const auto found = dispatchers.find(commandClass);
        return found == dispatchers.end() ? nullptr : found->second.get();
    }
};

std::shared_ptr<InterProcessGUI> InterProcessGUI::Create()
{
    auto link = std::make_shared<InterProcessGUI>();
    link->RegisterBuiltInHandlers();
    return link;
}

void InterProcessGUI::RegisterBuiltInHandlers()
{
    const std::shared_ptr<InterProcessGUI> self = std::static_pointer_cast<InterProcessGUI>(shared_from_this());
    m_impl->defaultHandler = rdinterprocessbase::CreateDefaultIpcCommandHandler(self);
    m_impl->proxyHandler = ProxyControlCommandHandler::Create(self);
}

InterProcessGUI::InterProcessGUI() : InterProcessShared(ProcessTypeGUI, {}), m_impl(std::make_unique<Impl>())
{
    SetPseudoSocketTable(rdshared::CPseudoSocket::Table());
    m_impl->control = std::make_shared<IpcControlCommandDispatcher>(*this);
    m_impl->dispatchers[BCommand::ClassIpcControl] = m_impl->control;
    for (const uint8_t commandClass : {BCommand::ClassSessionControl, BCommand::ClassAccount, BCommand::ClassMeeting})
        m_impl->dispatchers[commandClass] = std::make_shared<rdinterprocessbase::IpcCommandDispatcher>();
}

InterProcessGUI::~InterProcessGUI()
{
    std::unique_ptr<ProxySettingsReporter> reporter;
    {
        std::lock_guard lock(m_impl->reporterLock);
        reporter = std::move(m_impl->reporter);
    }
}

// Starts

bool InterProcessGUI::StartTcpCommunication(uint16_t port, bool waitForService)
{
    m_inProcess.store(false);
    m_impl->versionRefused.store(false);
    SetOwnServiceOnly(false);
    if (port != 0)
        SetPort(port);
    const uint16_t machinePort = GetPort();
    if (StartCommunication(machinePort, waitForService))
        return true;
    // Root has no service of its own; a refused version is the service's answer, not a missing one.
    if (m_impl->RunsAsRoot() || m_impl->versionRefused.load())
        return false;
    // The own service names the port it got (it passes over taken ones); without its word, the
    // first one it tries.
    const std::optional<uint16_t> published = rdhelper::OwnServicePort::Read();
    if (!published && machinePort > 65535 - kOwnServicePortOffset)
        return false;
    const uint16_t ownPort = published.value_or(uint16_t(machinePort + kOwnServicePortOffset));
    RD_LOG(Info, boost::wformat(L"InterProcessGUI: no service on port %1%; trying this user's own on %2%") %
                     machinePort % ownPort);
    SetOwnServiceOnly(true);
    const uint32_t maxRetries = GetMaxRetries();
    SetMaxRetries(0);
    const bool started = StartCommunication(ownPort, false);
    SetMaxRetries(maxRetries);
    if (started)
        return true;
    // The next start asks the machine's service again.
    SetOwnServiceOnly(false);
    SetPort(machinePort);
    return false;
}

bool InterProcessGUI::StartIntraProcessConnection(std::chrono::milliseconds limit)
{
    const auto network = rdnetwork::InterProcessNetworkInstance.Get();
    if (!network)
        return false;
    return StartIntraProcessConnection(
        [&network](const std::shared_ptr<rdhelper::CIntraProcessConnector>& guiEnd) {
            network->ConnectInProcess(guiEnd);
        },
        limit);
}

bool InterProcessGUI::StartIntraProcessConnection(const InProcessJoin& join, std::chrono::milliseconds limit)
{
    RD_LOG(Info, L"Starting intra process connection");
    m_inProcess.store(true);
    {
        std::lock_guard lock(m_lock);
        m_initialized = false;
        m_startFailed = false;
    }
    const auto guiEnd = rdhelper::CIntraProcessConnector::Create(MakeEventFunction());
    // The link holds its end before the network side pairs it and the first event comes.
    StartWithConnector(guiEnd);
    join(guiEnd);
    // A pair is joined at once: no connect event comes, so the handshake starts here.
    if (GetState() == Connecting)
        StartIPCAuthentication();
    std::unique_lock lock(m_lock);
    // Bounded although nothing outside this process takes part: a fault of the network side must
    // fail the start, not hang it.
    const bool initialized =
        m_changed.wait_for(lock, limit, [this] { return m_initialized || m_startFailed; }) && m_initialized;
    m_startFailed = false;
    lock.unlock();
    if (!initialized)
        RD_LOG(Error, L"InterProcessGUI: the intra process connection was not initialised");
    return initialized;
}

bool InterProcessGUI::ConnectInProcess(rdnetwork::CInterProcessNetwork& network, std::chrono::milliseconds limit)
{
    const bool initialized = StartIntraProcessConnection(
        [&network](const std::shared_ptr<rdhelper::CIntraProcessConnector>& guiEnd) {
            network.ConnectInProcess(guiEnd);
        },
        limit);
    // Callers of this form never enabled the held-back commands themselves.
    if (initialized)
        EnableCommandProcessing(true);
    return initialized;
}

void InterProcessGUI::DisconnectInProcess()
{
    JoinProxyReporter();
    if (const auto connector = GetNetworkConnector())
        connector->Stop();
    DropNetworkConnector();
}

void InterProcessGUI::MarkStarted() {}

// Handlers and seams

void InterProcessGUI::SetTerminateHandler(TerminateHandler handler)
{
    std::lock_guard lock(m_impl->terminateLock);
    m_impl->terminate = std::move(handler);
}

void InterProcessGUI::SetQuitHandler(QuitHandler handler)
{
    m_impl->control->SetActions({.quit = std::move(handler)});
}

void InterProcessGUI::SetSystemActions(SystemActions actions)
{
    m_impl->control->SetActions({.runsAsAgent = std::move(actions.runsAsAgent),
                                 .launchPrivilegedHelper = std::move(actions.launchPrivilegedHelper)});
    if (actions.proxyEnvironment) {
        std::lock_guard lock(m_impl->reporterLock);
        m_impl->proxyEnvironment = std::move(actions.proxyEnvironment);
    }
    if (actions.runsAsRoot) {
        std::lock_guard lock(m_impl->terminateLock);
        m_impl->runsAsRoot = std::move(actions.runsAsRoot);
    }
}

void InterProcessGUI::SetMessageBoxHandler(std::weak_ptr<rdshared::CRDMessageBoxHandler> handler)
{
    std::lock_guard lock(m_lock);
    m_impl->messageBoxes = std::move(handler);
}

void InterProcessGUI::SetSessionEndListener(SessionEndListener listener)
{
    std::lock_guard lock(m_lock);
    m_sessionEnded = std::move(listener);
}

void InterProcessGUI::RegisterCommandHandler(uint8_t commandClass, const std::set<uint8_t>& commandTypes,
                                             const rdinterprocessbase::IpcHandlerRegistration& registration)
{
    if (auto* dispatcher = m_impl->Dispatcher(commandClass))
        dispatcher->RegisterHandlerForCommand(commandTypes, registration);
}

// Stop

void InterProcessGUI::JoinProxyReporter()
{
    std::lock_guard lock(m_impl->reporterLock);
    if (m_impl->reporter)
        m_impl->reporter->Join();
}

void InterProcessGUI::StopCommunication(uint32_t reason)
{
    JoinProxyReporter();
    InterProcessShared::StopCommunication(reason);
}

// After the stop: no box may wait for an answer that would go over the link.
void InterProcessGUI::OnCommunicationStopped()
{
    std::shared_ptr<rdshared::CRDMessageBoxHandler> boxes;
    {
        std::lock_guard lock(m_lock);
        boxes = m_impl->messageBoxes.lock();
    }
    if (boxes)
        boxes->CloseAllMessageBoxes();
}

void InterProcessGUI::RetryCommunication()
{
    if (m_inProcess.load())
        return;
    // A loopback link that was initialised and closed is being rebuilt: it backs off and, when the
    // service does not come back, ends the process.
    if (GetState() == Initialized)
        SetReconnecting(true);
    InterProcessShared::RetryCommunication();
}

void InterProcessGUI::UnloadAgentAndEnd()
{
    RD_LOG(Critical, L"InterProcessGUI: no link to the service; stopping this agent");
    rdhelper::UnloadGUIAgent();
    EndProcess();
}

// Routing

std::shared_ptr<rdencrypt::ISecureNetwork> InterProcessGUI::GetSecureNetwork() const { return m_impl->secureNetwork; }

bool InterProcessGUI::IsVerifiedServiceLink() const
{
    // Only a connection whose listener passed the owner check carries the service's commands; one
    // delivered within the process came from no connection.
    const auto connector = GetNetworkConnector();
    return connector && connector->GetIPCAuthStatus() == 2 &&
           (connector->GetConnectorType() == kConnectorInProcess || IsServiceOwnerTrusted(*connector));
}

bool InterProcessGUI::IsTrustedRelayFrom(const BCommand& command, uint32_t processType) const
{
    const auto sender = command.GetParamU32(ParamSenderType);
    return sender.length && sender.value == processType && processType != ProcessTypeService &&
           IsVerifiedServiceLink();
}

bool InterProcessGUI::IsTrustedServiceCommand(const BCommand& command) const
{
    if (!IsFromService(command))
        return false;
    if (IsVerifiedServiceLink())
        return true;
    RD_LOG_LIMITED(m_impl->refusedLog, L"refused, the link is not verified", Critical,
                   boost::wformat(L"InterProcessGUI: Command %1% refused, the link to the service is not verified") %
                       unsigned(command.GetType()));
    return false;
}

void InterProcessGUI::ProcessControlCommand(const std::shared_ptr<BCommand>& command)
{
    switch (command->GetType()) {
    case IpcControl::DisconnectIPC:
        // Only the service tells which process left.
        if (IsFromService(*command))
            HandleDisconnectIpc(*command);
        return;
    case rdshared::SecureNetwork::ControlAck:
        // Never offered to a handler: the acknowledgements belong to the encrypted channel alone.
        if (IsFromService(*command))
            m_impl->secureNetwork->HandleAcknowledge(*command);
        return;
    default:
        if (IsServiceOnlyControl(command->GetType()) && !IsFromService(*command))
            return;
        if (command->GetType() == ConnectionStatusLine::kTypeStatusText) {
            // Another process of the session must not write what it likes into the status line:
            // only the service's texts, those of this process's logins, which it relays, and the
            // desktop process's verdict on an incoming login.
            const auto sender = command->GetParamU32(ParamSenderType);
            if (sender.length && sender.value != ProcessTypeService && sender.value != GetOwnProcessType() &&
                sender.value != ProcessTypeDesktop) {
                RD_LOG_LIMITED(m_impl->refusedLog, L"status text of another process", Warning,
                               boost::wformat(L"InterProcessGUI: status text of process type %1% refused") %
                                   sender.value);
                return;
            }
        }
        if (m_impl->control->DispatchCommandInternal(command))
            return;
        InterProcessShared::ProcessControlCommand(command);
    }
}

void InterProcessGUI::HandleDisconnectIpc(const BCommand& command)
{
    // Clears the process's bit and ends the replies that waited for it.
    ReceivedDisconnectIpc(command);
    const auto reason = command.GetParamU32(DisconnectIpcParam::Reason);
    if (!reason.length || reason.value != DisconnectReason::IncompatibleVersion)
        return;
    RD_LOG(Error, boost::wformat(L"IPC disconnected because service sVersion different. Service sVersion is "
                                 L"%1%.%2%.%3%. Own sVersion is %4%.%5%.%6%") %
                      command.GetParamString(DisconnectIpcParam::VersionMajor).value %
                      command.GetParamString(DisconnectIpcParam::VersionMinor).value %
                      command.GetParamString(DisconnectIpcParam::VersionBuild).value %
                      rdinterprocessbase::kIpcVersionMajor % rdinterprocessbase::kIpcVersionMinor %
                      rdinterprocessbase::kIpcVersionBuild);
    m_impl->versionRefused.store(true);
    SetState(Idle);
    AbortInitializingIPC();
    FailStart();
}

void InterProcessGUI::ProcessSocketCommand(const std::shared_ptr<BCommand>& command)
{
    // Session commands start logins, hand sessions over and end them: a process the service
    // relays for gives none of them.
    if (!IsFromService(*command))
        return;
    if (command->GetType() == SocketStateChanged) {
        HandleSessionTerminate(command);
        return;
    }
    // The shared handling acts on the session's end only: nothing is left for the rest.
    m_impl->Dispatcher(BCommand::ClassSessionControl)->DispatchCommandInternal(command);
}

// The partner's commands of a session, forwarded by the service; another process would speak
// for the partner. Of the desktop process, which holds the partner's stream, only the partner's
// questions for a right and its requests to switch sides go to the session, which checks that its
// partner asks; its copy of a
// recorded session's screen stream goes to that session's recorder alone.
void InterProcessGUI::ProcessPartnerCommand(const std::shared_ptr<BCommand>& command)
{
    if (const auto sender = command->GetParamU32(ParamSenderType);
        sender.length && sender.value == ProcessTypeDesktop &&
        command->GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassSession) {
        if (command->GetType() == rdshared::DesktopGuiCommands::kTypeAccessQuestion ||
            command->GetType() == rdshared::DesktopGuiCommands::kTypeSwitchSidesRequest) {
            InterProcessShared::ProcessPartnerCommand(command);
            return;
        }
        if (const auto sessions = SessionManagerServer::FindInstance())
            if (const auto session = sessions->FindServerThreadInfo(command->GetParamU32(ParamSocketId).value))
                session->ReceivedDesktopScreen(command);
        return;
    }
    if (IsFromService(*command))
        InterProcessShared::ProcessPartnerCommand(command);
}

void InterProcessGUI::HandleSessionTerminate(const std::shared_ptr<BCommand>& command)
{
    const uint32_t sessionId = command->GetParamU32(ParamSocketId).value;
    auto properties = std::make_shared<rdshared::CEventProperties>();
    properties->SetUInt(kPropertySessionId, sessionId);
    rdshared::CEventHub::GetInstance()->RaiseEvent(rdshared::EVENT_SESSION_TERMINATE, properties);
    // Every handler of the type sees it, and the socket closes whatever they answered.
    m_impl->Dispatcher(BCommand::ClassSessionControl)->DispatchCommandInternal(command);
    UpdatePseudoSocketState(*command, sessionId);
}

// The meeting's commands come from its sessions on the network side, through the service alone.
void InterProcessGUI::ProcessMeetingCommand(const std::shared_ptr<BCommand>& command)
{
    if (!IsFromService(*command))
        return;
    if (!m_impl->Dispatcher(BCommand::ClassMeeting)->DispatchCommandInternal(command))
        RD_LOG(Warning, boost::wformat(L"InterProcessGUI::ProcessMeetingCommand: Command with type: %1% not handled") %
                            unsigned(command->GetType()));
}

void InterProcessGUI::ProcessBuddyCommand(const std::shared_ptr<BCommand>& command)
{
    if (!m_impl->Dispatcher(BCommand::ClassAccount)->DispatchCommandInternal(command))
        RD_LOG(Warning, boost::wformat(L"InterProcessGUI::ProcessBuddyCommand Command %1% not handled") %
                            unsigned(command->GetType()));
}

void InterProcessGUI::UpdatePseudoSocketState(const BCommand& command, uint32_t socketId)
{
    SessionEndListener listener;
    {
        std::lock_guard lock(m_lock);
        listener = m_sessionEnded;
    }
    // Told first, so that whoever the closed socket wakes finds why.
    if (listener)
        listener(socketId, command);
    InterProcessShared::UpdatePseudoSocketState(command, socketId);
}

// Handshake

void InterProcessGUI::FillInitIpcCommand(BCommand& command)
{
    InterProcessShared::FillInitIpcCommand(command);
    command.SetParamString(GuiInitIpcParam::EditionTag, rdclientbase::GetEditionTag());
    command.SetParamString(GuiInitIpcParam::Language, GetLocalizedWString(L"IDS_LNG"));
    AddDisplayEnvironment(command);
    const auto settings = CurrentUserSettings();
    if (!settings)
        return;
    command.SetParamString(GuiInitIpcParam::SettingsVersion, settings->GetString(rdhelper::Settings::kVersion));
    command.SetParamBool(GuiInitIpcParam::HideOnlineState,
                         settings->GetBool(rdclientbase::ClientSettingsKeys::kHideOnlineStateOfRD));
    command.SetParamU32(GuiInitIpcParam::FeatureFlags, rdclientbase::GetClientFeatureFlags(*settings));
    command.SetParamU32(GuiInitIpcParam::ExtendedFeatureFlags,
                        rdclientbase::GetExtendedFeatureFlags(*settings, rdhelper::IsCurrentUserRootUser()));
}

void InterProcessGUI::OnServiceInitialized()
{
    if (const auto settings = CurrentUserSettings()) {
        const int32_t proxyType = settings->GetInt(rdhelper::Settings::kProxyType);
        if (settings->GetBool(rdclientbase::ClientSettingsKeys::kForceManualProxy) &&
            (proxyType == kProxyTypeNone || proxyType == kProxyTypeManual))
            return;
    }
    std::lock_guard lock(m_impl->reporterLock);
    if (!m_impl->reporter)
        m_impl->reporter = std::make_unique<ProxySettingsReporter>(weak_from_this(), m_impl->proxyEnvironment);
    m_impl->reporter->Restart();
}

void InterProcessGUI::OnDesktopProcessConnected()
{
    if (const auto settings = CurrentUserSettings())
        settings->SendAllUserSettings();
}

void InterProcessGUI::OnIpcInitialized()
{
    InterProcessShared::OnIpcInitialized();
    std::lock_guard lock(m_lock);
    m_initialized = true;
    m_changed.notify_all();
}

void InterProcessGUI::FailStart()
{
    SetStartResult(StartFailed);
    std::lock_guard lock(m_lock);
    m_startFailed = true;
    m_changed.notify_all();
}

// Failures

void InterProcessGUI::EventConnectFailed()
{
    SetState(Idle);
    if (IsReconnecting()) {
        RD_LOG(Critical, L"InterProcessGUI::EventConnectFailed(): Reconnecting to service failed. Terminate Process!");
        EndProcess();
        return;
    }
    FailStart();
}

void InterProcessGUI::EventReadFailed()
{
    const auto connector = GetNetworkConnector();
    const bool inProcess = m_inProcess.load() || (connector && connector->GetConnectorType() == kConnectorInProcess);
    if (GetState() == Initializing && connector && !inProcess && !IsReconnecting()) {
        RD_LOG(Critical, L"InterProcessGUI::EventReadFailed(): Read failed while initializing. Starting "
                         L"IntraProcess-Connection");
        DropNetworkConnector();
        SetState(Idle);
        FailStart();
        return;
    }
    // The network side of this process cannot come back on its own.
    if (GetState() == Initialized && !inProcess) {
        SetReconnecting(true);
        RetryCommunication();
        return;
    }
    RD_LOG(Critical, L"InterProcessGUI::EventReadFailed(): Read failed after initializing. Terminate Process!");
    FailStart();
    EndProcess();
}

// The service's Control_TerminateProcess: the service ends what it no longer serves itself.
void InterProcessGUI::TerminateProcess()
{
    RD_LOG(Info, L"//InterProcessGUI::TerminateProcess");
}

void InterProcessGUI::EndProcess()
{
    TerminateHandler handler;
    {
        std::lock_guard lock(m_impl->terminateLock);
        if (m_impl->terminated)
            return;
        m_impl->terminated = true;
        handler = m_impl->terminate;
    }
    // Without a handler the process keeps running, as a process without an interface loop does.
    if (!handler) {
        RD_LOG(Critical, L"InterProcessGUI: the link to the service is lost for good; nothing ends the process");
        return;
    }
    RD_LOG(Critical, boost::wformat(L"InterProcessGUI: the link to the service is lost for good; ending the process "
                                    L"with status %1%") %
                         kLostLinkExitCode);
    handler(kLostLinkExitCode);
}

} // namespace rdgui
