#include "network/IpcCommandRouter.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "ipc/CProcessConnector.h"
#include "ipc/IpcHandshake.h"
#include "ipc/IpcServiceHandshake.h"
#include "network/BlockInformationStore.h"
#include "network/CCreateOutgoingGatewaySession.h"
#include "network/CInterProcessNetwork.h"
#include "network/IPCHandler.h"
#include "network/IpcConnectionRecord.h"
#include "network/NetworkSingletons.h"
#include "network/ProviderRegistrationRelay.h"
#include "network/RDRouterClockSubscriptions.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SecureNetworkIPCAdapter.h"
#include "session/BlockInformation.h"

#include <boost/format.hpp>

namespace rdnetwork {

namespace LogLevel = rdhelper::LogLevel;
using rdhelper::BCommand;
using rdhelper::CProcessConnector;
namespace IpcControl = rdinterprocessbase::IpcControl;

namespace {

constexpr uint32_t kRouterServiceType = CProcessConnector::ProcessType_Service;
constexpr uint8_t kRouterParamDestination = 253;
constexpr uint8_t kRouterParamSessionId = 252;

uint8_t RoutedClassOf(const BCommand& command)
{
    return command.GetParamU8(BCommand::ParamCommandClass).value;
}

bool IsRoutedControl(const BCommand& command, uint8_t type)
{
    return RoutedClassOf(command) == BCommand::ClassIpcControl && command.GetType() == type;
}

} // namespace

IpcCommandRouter::IpcCommandRouter(IIpcConnectionServer& server, RDRouterClockSubscriptions& routerTime)
    : m_Server(server), m_RouterTime(routerTime), m_BlockInformation(std::make_unique<BlockInformationStore>()),
      m_SecureChannel(std::make_shared<SecureNetworkIPCAdapter>()),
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
    if (IsRoutedControl(command, IpcControl::InitIPC)) {
        if (!record->established) {
            if (!m_Server.ReceiveInitIpc(record, command))
                return false;
            // The relay it asked for reaches its OS session, now that there is one.
            if (record->established)
                m_Server.Relay(*record, command, command.GetParamU32(kRouterParamDestination).value);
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
        RD_LOG(LogLevel::Error, boost::wformat(L"CInterProcessNetwork: %1% before Control_InitIPC; connection "
                                               L"closed") %
                                    command.ToString());
        m_Server.Close(connector);
        return false;
    }
    const uint32_t type = record->type;
    const uint32_t uid = record->handshake->GetSessionUid();
    const uint32_t destination = command.GetParamU32(kRouterParamDestination).value;
    m_Server.Relay(*record, command, destination);
    if (destination != 0 && (destination & kRouterServiceType) == 0)
        return true;
    if (IsRoutedControl(command, IpcControl::DisconnectIPC)) {
        m_Server.Close(connector);
        return false;
    }
    if (IsRoutedControl(command, IpcControl::IPCConnected)) {
        m_Server.FlushPendingCommands(record);
        return true;
    }
    if (IsRoutedControl(command, IpcControl::InitIPCContinue)) {
        m_Server.ContinueInitIpc(record);
        return true;
    }
    if (IsRoutedControl(command, RDRouterClockSubscriptions::kRequestType)) {
        m_RouterTime.ReceiveRequest(command, connector);
        return true;
    }
    if (IsRoutedControl(command, ProviderRegistrationRelay::kRequestType)) {
        if (const auto processes = InterProcessNetworkInstance.Get())
            processes->Received_ProviderRegistration(command, connector);
        else
            ProviderRegistrationRelay::Handle(command, connector, false, ProviderRegistrationRelay::Links::Defaults());
        return true;
    }
    if (IsRoutedControl(command, rdclientbase::BlockInformationCommand::Type)) {
        // The kernel's user ID, not the command's word, keeps one user's records from another's.
        const BlockInformationStore::Sender sender{type, uid};
        if (const auto answer = m_BlockInformation->Receive(command, sender))
            connector->SendBCommand(*answer);
        return true;
    }
    if (m_SecureChannel->Receive(command, connector))
        return true;
    if (RoutedClassOf(command) == BCommand::ClassSessionControl)
        ToSession(*record, command);
    else if (RoutedClassOf(command) == BCommand::ClassSession)
        ToPartner(*record, command);
    return true;
}

// A connect request makes a session creator, which answers on the connection it came on; any
// other session command goes to the session that parameter 252 names, if it serves this OS session.
void IpcCommandRouter::ToSession(const IpcConnectionRecord& record, const BCommand& command)
{
    const std::shared_ptr<CProcessConnector>& connector = record.connector;
    const int32_t from = record.session;
    if (command.GetType() == CCreateOutgoingGatewaySession::kCommandType) {
        CCreateOutgoingGatewaySession::CreateAndStart(std::make_shared<BCommand>(command), connector);
        return;
    }
    RDSessionInformationManager::CreateInstance();
    const auto registry = RDSessionInformationManager::GetInstance();
    const auto session = registry->FindSessionByRDSessionID(command.GetParamU32(kRouterParamSessionId).value).first;
    if (!session || !session->IPCHandlerMember)
        return;
    if (session->OSSessionID != from) {
        // A local process can send these without end: a few lines and a summary.
        RD_LOG_LIMITED(m_DropLog, L"session command for another OS session", LogLevel::Critical,
                       boost::wformat(L"CInterProcessNetwork: %1% from OS session %2% for session %3% of OS "
                                      L"session %4%; refused") %
                           command.ToString() % from % session->RDSessionID % session->OSSessionID);
        return;
    }
    session->IPCHandlerMember->ReceiveCommand(command, connector->GetProcessType());
}

// A partner command goes to the partner of the session that parameter 252 names, only from a
// process of the OS session that owns it.
void IpcCommandRouter::ToPartner(const IpcConnectionRecord& record, BCommand& command)
{
    const int32_t from = record.session;
    RDSessionInformationManager::CreateInstance();
    const auto registry = RDSessionInformationManager::GetInstance();
    const auto session = registry->FindSessionByRDSessionID(command.GetParamU32(kRouterParamSessionId).value).first;
    if (!session || !session->IPCHandlerMember)
        return;
    if (session->OSSessionID != from) {
        RD_LOG_LIMITED(m_DropLog, L"partner command for another OS session", LogLevel::Info,
                       boost::wformat(L"CInterProcessNetwork::ProcessRDCommand(): command from session %1%, "
                                      L"should be %2%; cmdtype=%3%") %
                           from % session->OSSessionID % unsigned(command.GetType()));
        return;
    }
    session->IPCHandlerMember->ForwardPartnerCommand(command);
}

} // namespace rdnetwork
