#include "network/IpcCommandRouter.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/PropertyValue.h"
#include "ipc/CProcessConnector.h"
#include "ipc/IpcHandshake.h"
#include "ipc/IpcServiceHandshake.h"
#include "network/BlockInformationStore.h"
#include "network/CCreateOutgoingGatewaySession.h"
#include "network/CInterProcessNetwork.h"
#include "network/CKeepAliveClientClient.h"
#include "network/CProxyConfiguration.h"
#include "network/CSendCommandToMaster.h"
#include "network/CTerminalServer.h"
#include "network/ControlCenterPacketRelay.h"
#include "network/IPCHandler.h"
#include "network/IpcConnectionRecord.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/ProxyCredentialsRequests.h"
#include "network/ProviderRegistrationRelay.h"
#include "network/RDRouterClockSubscriptions.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SecureNetworkIPCAdapter.h"
#include "network/SessionInformationManager.h"
#include "platform/UserAccount.h"
#include "login/BlockInformation.h"
#include "session/ClientSettingsKeys.h"
#include "settings/Settings.h"

#include <boost/format.hpp>

#include <algorithm>
#include <array>
#include <unistd.h>

namespace rdnetwork {

namespace LogLevel = rdhelper::LogLevel;
using rdhelper::BCommand;
using rdhelper::CProcessConnector;
namespace IpcControl = rdinterprocessbase::IpcControl;

namespace {

constexpr uint32_t kRouterServiceType = CProcessConnector::ProcessType_Service;
constexpr uint32_t kRouterExternalApiType = rdinterprocessbase::kExternalApiProcessType;
constexpr uint8_t kRouterParamDestination = 253;
constexpr uint8_t kRouterParamSessionId = 252;
// Command classes the service carries out beside those BCommand names.
constexpr uint8_t kRouterClassMeetingLogin = 8;
constexpr uint8_t kRouterClassMaster = 13;
// Of the master-bound commands, those the external-API process gets a copy of.
constexpr std::array<uint8_t, 7> kRouterExternalCopyTypes{5, 7, 11, 12, 13, 14, 70};

uint8_t RoutedClassOf(const BCommand& command)
{
    return command.GetParamU8(BCommand::ParamCommandClass).value;
}

bool IsRoutedControl(const BCommand& command, uint8_t type)
{
    return RoutedClassOf(command) == BCommand::ClassIpcControl && command.GetType() == type;
}

bool IsExplicitProxy(const BCommand& command)
{
    return command.GetParamInt32(CProxyConfiguration::ParamExplicitType).length != 0;
}

bool IsMachineWide(const BCommand& command)
{
    const uint8_t type = command.GetType();
    switch (RoutedClassOf(command)) {
    case BCommand::ClassIpcControl:
        // An explicit proxy (parameter 2) is the machine's proxy setting; the system proxies that
        // a GUI found are only candidates, taken from the console user's GUI.
        if (type == IpcCommandRouter::kControlProxyList)
            return IsExplicitProxy(command);
        return type == IpcCommandRouter::kControlSetting || type == IpcCommandRouter::kControlForceMasterLogin ||
               type == IpcCommandRouter::kControlReloadMachineSettings || type == IpcCommandRouter::kControlStopService;
    case BCommand::ClassSessionControl:
        return type == IpcCommandRouter::kSessionControlSwitchDesktop;
    default:
        return false;
    }
}

} // namespace

IpcCommandRouter::IpcCommandRouter(IIpcConnectionServer& server, RDRouterClockSubscriptions& routerTime,
                                   ControlCenterPacketRelay::Links controlCenter)
    : m_Server(server), m_RouterTime(routerTime), m_BlockInformation(std::make_unique<BlockInformationStore>()),
      m_ProxyCredentials(std::make_unique<ProxyCredentialsRequests>(server)),
      m_SecureChannel(std::make_shared<SecureNetworkIPCAdapter>()),
      m_ControlCenter(std::make_unique<ControlCenterPacketRelay>(std::move(controlCenter))),
      m_DropLog([] { return std::wstring(L"CInterProcessNetwork"); })
{
}

IpcCommandRouter::~IpcCommandRouter() = default;

void IpcCommandRouter::ConnectionEnded(const std::shared_ptr<CProcessConnector>& connector)
{
    m_SecureChannel->Forget(connector);
}

bool IpcCommandRouter::Route(const std::shared_ptr<IpcConnectionRecord>& record, BCommand& command)
{
    const std::shared_ptr<CProcessConnector>& connector = record->connector;
    // Who sent it is what the connection says, whatever the command claims.
    record->handshake->StampSender(command);
    const uint32_t destination = command.GetParamU32(kRouterParamDestination).value;
    const uint32_t relay = destination & kRelayMask;
    if (IsRoutedControl(command, IpcControl::InitIPC)) {
        if (!record->established) {
            if (!m_Server.ReceiveInitIpc(record, command))
                return false;
            // The relay it asked for reaches its OS session, now that there is one.
            if (relay != 0 && record->established) {
                BCommand copy(command);
                m_Server.Send(copy, relay, record->session, false);
            }
            return true;
        }
        // A process announces its type once: another announcement would make it a process of
        // another type (a desktop process, say) without the others of its OS session learning
        // that the first one left.
        RD_LOG_LIMITED(m_DropLog, L"Control_InitIPC again", LogLevel::Error,
                       boost::wformat(L"CInterProcessNetwork: process %1% of type %2% announced itself again; "
                                      L"ignored") %
                           connector->GetProcessID() % connector->GetProcessType());
        return true;
    }
    if (!record->established) {
        RD_LOG_LIMITED(m_DropLog, L"command before Control_InitIPC", LogLevel::Error,
                       boost::wformat(L"CInterProcessNetwork: %1% before Control_InitIPC; connection closed") %
                           command.ToString());
        m_Server.Close(connector, rdinterprocessbase::DisconnectReason::ConnectionClosed);
        return false;
    }
    // Before the service acts: a copy for each process of the sender's OS session that the mask
    // names, the sender itself among them, kept for those not connected yet. Buddy commands are
    // not kept: the GUI's mirror of the contacts list carries decrypted passwords for the
    // monitoring process that is there now, not for whichever process of its type comes later.
    if (relay != 0) {
        BCommand copy(command);
        m_Server.Send(copy, relay, record->session, RoutedClassOf(command) == BCommand::ClassAccount);
    }
    if ((destination & kRouterServiceType) == 0)
        return true;
    bool open = true;
    CarryOut(record, command, open);
    return open;
}

void IpcCommandRouter::CarryOut(const std::shared_ptr<IpcConnectionRecord>& record, BCommand& command, bool& open)
{
    if (IsMachineWide(command) && !MayActOnMachine(*record, command))
        return;
    switch (RoutedClassOf(command)) {
    case BCommand::ClassIpcControl:
        ProcessControlCommand(record, command, open);
        return;
    case BCommand::ClassSessionControl:
        ProcessSessionControl(*record, command);
        return;
    case BCommand::ClassAccount:
    case kRouterClassMaster:
        ToMaster(*record, command);
        return;
    case BCommand::ClassSession:
    case BCommand::ClassRemoteSupport:
        ProcessRDCommand(*record, command);
        return;
    case BCommand::ClassMeeting:
    case kRouterClassMeetingLogin:
        if (const auto session = OwnSession(*record, command)) {
            if (RoutedClassOf(command) == BCommand::ClassMeeting)
                session->IPCHandlerMember->HandleMeetingCommand(command);
            else
                session->IPCHandlerMember->ForwardMeetingAuthentication(command);
        }
        return;
    default:
        return;
    }
}

void IpcCommandRouter::ProcessControlCommand(const std::shared_ptr<IpcConnectionRecord>& record, BCommand& command,
                                             bool& open)
{
    const std::shared_ptr<CProcessConnector>& connector = record->connector;
    const uint8_t type = command.GetType();
    switch (type) {
    case IpcControl::DisconnectIPC:
        ReceivedDisconnectIPC(*record, command);
        open = false;
        return;
    case IpcControl::IPCConnected:
        m_Server.FlushPendingCommands(record);
        return;
    case IpcControl::InitIPCContinue:
        m_Server.ContinueInitIpc(record);
        return;
    case kControlSetting:
        if (const auto machine = std::dynamic_pointer_cast<MachineSettings>(MachineSettingsInstance.Get()))
            machine->ApplySettingsCommand(command, *connector);
        return;
    case kControlProxyList:
        // The found proxies become candidates of the machine's own connections (an explicit
        // proxy was checked as a machine-wide command).
        if (!IsExplicitProxy(command) && !IsConsoleGuiOrAdministrator(*record, command))
            return;
        if (const auto proxies = ProxyConfigurationInstance.Get())
            proxies->HandleProxySettingsCommand(command);
        return;
    case ProxyCredentialsRequests::kControlProxyPassword:
        m_ProxyCredentials->ReceiveAnswer(command, *record);
        return;
    case ProxyCredentialsRequests::kControlProxyInfo:
        // It names the machine proxy's user.
        if (IsConsoleGuiOrAdministrator(*record, command))
            m_ProxyCredentials->ReceiveProxyInfo(command, *connector);
        return;
    case kControlAccepted17:
        return;
    case kControlForceMasterLogin:
        if (const auto client = KeepAliveClientInstance.Get())
            client->Reconnect(true);
        return;
    case kControlReloadMachineSettings:
        ReloadMachineSettings(*record, command);
        return;
    case kControlServiceAlive:
        // A query has no parameter 1; an answer (one that has it) is not answered again.
        if (command.GetParamU8(1).length == 0) {
            BCommand alive(kControlServiceAlive, BCommand::ClassIpcControl, std::make_shared<const BCommand>(command));
            alive.SetParamU8(1, 1);
            connector->SendBCommand(alive);
        }
        return;
    case kControlSessionCount: {
        RDSessionInformationManager::CreateInstance();
        BCommand count(kControlSessionCount, BCommand::ClassIpcControl, std::make_shared<const BCommand>(command));
        count.SetParamU32(1, static_cast<uint32_t>(RDSessionInformationManager::GetInstance()->CountActiveSessions()));
        connector->SendBCommand(count);
        return;
    }
    default:
        break;
    }
    if (type == RDRouterClockSubscriptions::kRequestType) {
        m_RouterTime.ReceiveRequest(command, connector);
        return;
    }
    if (Housekeeping(*record, command))
        return;
    if (type == ProviderRegistrationRelay::kRequestType) {
        if (const auto processes = InterProcessNetworkInstance.Get())
            processes->Received_ProviderRegistration(command, connector);
        else
            ProviderRegistrationRelay::Handle(command, connector, false, ProviderRegistrationRelay::Links::Defaults());
        return;
    }
    if (type == rdclientbase::BlockInformationCommand::Type) {
        // Who may drop a record is the connection's type and the kernel's user ID, never the
        // command's word.
        const BlockInformationStore::Sender sender{record->type, record->uid};
        if (const auto answer = m_BlockInformation->Receive(command, sender))
            connector->SendBCommand(*answer);
        return;
    }
    if (m_SecureChannel->Receive(command, connector) || m_ControlCenter->Receive(command, connector))
        return;
    if (type == kControlKeepAliveCommand)
        RD_LOG(LogLevel::Verbose, boost::wformat(L"CInterProcessNetwork: control command %1% of process %2% is not "
                                                 L"carried out here yet") %
                                      unsigned(type) % connector->GetProcessID());
}

bool IpcCommandRouter::Housekeeping(const IpcConnectionRecord& record, const BCommand& command)
{
    using Network = CInterProcessNetwork;
    const uint8_t type = command.GetType();
    if (type != Network::kControlMainWindow && type != Network::kControlStopService &&
        type != Network::kControlInstallPackage && type != Network::kControlWriteRootFile)
        return false;
    const auto network = InterProcessNetworkInstance.Get();
    if (!network)
        return true;
    switch (type) {
    case Network::kControlMainWindow:
        network->Received_MainWindowCreateConf(command);
        break;
    case Network::kControlStopService:
        network->Received_StopService(command);
        break;
    case Network::kControlInstallPackage:
        network->Received_InstallPackage(command, record.uid);
        break;
    default:
        network->Received_WriteRootFile(command, record.uid);
        break;
    }
    return true;
}

void IpcCommandRouter::ProcessSessionControl(const IpcConnectionRecord& record, BCommand& command)
{
    // Whether the session is still known or not: a process's end report is worth a line. A process
    // may send any number of them.
    if (command.GetType() == IPCHandler::kTypeTerminate)
        RD_LOG_LIMITED(m_DropLog, L"end report", LogLevel::Info,
                       boost::wformat(L"CInterProcessNetwork: process type %1% reports the end of session %2%, "
                                      L"cause %3%") %
                           record.type.load() % command.GetParamU32(kRouterParamSessionId).value %
                           command.GetParamU32(IPCHandler::kParamTerminateCause).value);
    switch (command.GetType()) {
    case kSessionControlSwitchDesktop:
        SessionInformationManager::SwitchDesktopSession(static_cast<int32_t>(command.GetParamU32(1).value), false);
        return;
    case CInterProcessNetwork::kSessionControlAutoLock:
        // The login's notice carries the auto-lock choice; the session still hears of the login.
        if (const auto network = InterProcessNetworkInstance.Get())
            network->Received_AutoLock(command, record.session);
        if (const auto session = OwnSession(record, command))
            session->IPCHandlerMember->HandleSessionControlCommand(command, record.type);
        return;
    case CCreateOutgoingGatewaySession::kCommandType:
        // A connect request makes a session creator, which answers on the connection it came on.
        CCreateOutgoingGatewaySession::CreateAndStart(std::make_shared<BCommand>(command), record.connector);
        return;
    default:
        if (const auto session = OwnSession(record, command))
            session->IPCHandlerMember->HandleSessionControlCommand(command, record.type);
        return;
    }
}

void IpcCommandRouter::ProcessRDCommand(const IpcConnectionRecord& record, BCommand& command)
{
    const auto session = OwnSession(record, command);
    if (!session)
        return;
    if (RoutedClassOf(command) == BCommand::ClassSession)
        session->IPCHandlerMember->ForwardPartnerCommand(command);
    else
        session->IPCHandlerMember->ForwardRemoteSupportCommand(command);
}

std::shared_ptr<RDSessionInformation> IpcCommandRouter::OwnSession(const IpcConnectionRecord& record,
                                                                   const BCommand& command)
{
    RDSessionInformationManager::CreateInstance();
    const auto registry = RDSessionInformationManager::GetInstance();
    const auto session = registry->FindSessionByRDSessionID(command.GetParamU32(kRouterParamSessionId).value).first;
    if (!session || !session->IPCHandlerMember)
        return nullptr;
    const int32_t from = record.session;
    if (session->OSSessionID == from)
        return session;
    // A local process can send these without end: a few lines and a summary.
    if (RoutedClassOf(command) == BCommand::ClassSessionControl)
        RD_LOG_LIMITED(m_DropLog, L"session command for another OS session", LogLevel::Critical,
                       boost::wformat(L"CInterProcessNetwork: %1% from OS session %2% for session %3% of OS "
                                      L"session %4%; refused") %
                           command.ToString() % from % session->RDSessionID % session->OSSessionID);
    else
        RD_LOG_LIMITED(m_DropLog, L"command for a session of another OS session", LogLevel::Info,
                       boost::wformat(L"CInterProcessNetwork::ProcessRDCommand(): command from session %1%, "
                                      L"should be %2%; cmdtype=%3%") %
                           from % session->OSSessionID % unsigned(command.GetType()));
    return nullptr;
}

bool IpcCommandRouter::MayActOnMachine(const IpcConnectionRecord& record, const BCommand& command)
{
    // A network side running as the peer's own user (the program without the service) holds
    // nothing of the machine's: its settings are that user's files already.
    if (record.uid == 0 || record.uid == uint32_t(::geteuid()) || rdplatform::IsAdministrator(record.uid))
        return true;
    RD_LOG_LIMITED(m_DropLog, L"machine-wide command from a user who is no administrator", LogLevel::Error,
                   boost::wformat(L"CInterProcessNetwork: command %1%/%2% of process %3% of user %4%, who is no "
                                  L"administrator, refused") %
                       unsigned(RoutedClassOf(command)) % unsigned(command.GetType()) %
                       record.connector->GetProcessID() % record.uid);
    return false;
}

bool IpcCommandRouter::IsConsoleGuiOrAdministrator(const IpcConnectionRecord& record, const BCommand& command)
{
    if (record.uid == 0 || rdplatform::IsAdministrator(record.uid))
        return true;
    const int console = CTerminalServer::GetInstance()->GetConsoleSession();
    if (record.type == CProcessConnector::ProcessType_GUI && console >= 0 && record.uid == uint32_t(console))
        return true;
    RD_LOG_LIMITED(m_DropLog, L"proxy command from no GUI of the console user", LogLevel::Error,
                   boost::wformat(L"CInterProcessNetwork: command %1%/%2% of process %3% (type %4%) of user %5%, "
                                  L"neither the console user's GUI nor an administrator, refused") %
                       unsigned(RoutedClassOf(command)) % unsigned(command.GetType()) % record.pid.load() %
                       record.type.load() % record.uid);
    return false;
}

void IpcCommandRouter::ToMaster(const IpcConnectionRecord& record, BCommand& command)
{
    CSendCommandToMaster::SendBCommandToMaster(command, record.connector->GetHalvornID());
    const auto settings = MachineSettingsInstance.Get();
    if (std::find(kRouterExternalCopyTypes.begin(), kRouterExternalCopyTypes.end(), command.GetType()) ==
            kRouterExternalCopyTypes.end() ||
        !settings || !settings->GetBool(rdclientbase::ClientSettingsKeys::kExtCommunicationEnabled))
        return;
    BCommand copy(command);
    m_Server.Send(copy, kRouterExternalApiType, record.session, true);
}

void IpcCommandRouter::ReceivedDisconnectIPC(const IpcConnectionRecord& record, const BCommand& command)
{
    uint32_t reason = command.GetParamU32(rdinterprocessbase::DisconnectIpcParam::Reason).value;
    const int32_t pid = record.connector->GetProcessID();
    RD_LOG(LogLevel::Info, boost::wformat(L"CInterProcessNetwork: Received DisconnectIPC from processID %1% "
                                          L"(ProcessType: %2% in Session %3%) with reason %4%") %
                               pid % record.type % record.session % reason);
    const auto terminal = CTerminalServer::GetInstance();
    if (terminal->IsRemoteLogoffPending(record.session)) {
        reason = rdinterprocessbase::DisconnectReason::Logoff;
        RD_LOG(LogLevel::Info, boost::wformat(L"CInterProcessNetwork: process %1% leaves for the remote log-off of "
                                              L"session %2% (reason %3%)") %
                                   pid % record.session % reason);
    }
    // Closing tells the OS session's sessions and its other processes that the process left, and
    // why.
    m_Server.Close(record.connector, reason);
    terminal->ProcessTerminated(pid, record.session);
}

void IpcCommandRouter::ReloadMachineSettings(const IpcConnectionRecord& record, const BCommand& command)
{
    if (const auto machine = std::dynamic_pointer_cast<MachineSettings>(MachineSettingsInstance.Get())) {
        machine->LoadMachineSettings(0, 0);
        for (const auto& connection : m_Server.Connections())
            if (connection->established)
                machine->SendAllMachineSettings(connection->connector);
    }
    record.connector->SendBCommand(
        BCommand(kControlReloadMachineSettings, BCommand::ClassIpcControl, std::make_shared<const BCommand>(command)));
}

void IpcCommandRouter::SetHalvornIDforSession(uint32_t id, int32_t session, bool skip)
{
    if (skip)
        return;
    for (const auto& connection : m_Server.Connections()) {
        if (!connection->established ||
            (session != CInterProcessNetwork::kAllSessions && connection->session != session))
            continue;
        RD_LOG(LogLevel::Info,
               boost::wformat(L"CInterProcessNetwork::SetHalvornIDforSession() id=%1% session=%2% ptype=%3%") % id %
                   connection->session % connection->type);
        connection->connector->SetHalvornID(id);
        BCommand setting(kControlSetting, BCommand::ClassIpcControl);
        setting.SetParamString(rdhelper::Settings::ParamKey, kClientIdOfSession);
        setting.AddParamAny(rdhelper::Settings::ParamValue, rdhelper::PropertyValue(int32_t(id)),
                            rdhelper::Settings::ParamValueType);
        connection->connector->SendBCommand(setting);
    }
}

} // namespace rdnetwork
