#include "transport/IProcessCommandHandler.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CRCmdAck.h"
#include "core/LittleEndian.h"
#include "core/LocalAddress.h"
#include "core/Logging.h"
#include "core/RCmdAckMap.h"
#include "core/RouterCmd.h"
#include "core/TextHelpers.h"
#include "ipc/CIOService.h"
#include "transport/CAsioStatistics.h"
#include "transport/CRouterCommandHandlerRelay.h"
#include "transport/Carrier.h"
#include "transport/RemoteSession.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <algorithm>

namespace rdasiolib {

using rdhelper::LogLevel::Critical;
using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Verbose;
using rdhelper::LogLevel::Warning;

std::array<uint8_t, SessionIDRecord::kSize> SessionIDRecord::ToBytes() const
{
    std::array<uint8_t, kSize> bytes{};
    rdhelper::WriteLittleEndian(bytes.data(), tag);
    rdhelper::WriteLittleEndian(bytes.data() + 2, randomPart);
    rdhelper::WriteLittleEndian(bytes.data() + 4, number);
    return bytes;
}

IProcessCommandHandler::IProcessCommandHandler(RemoteSession& session)
    : m_Session(session),
      m_Strand(session.GetStrand()),
      m_RouterCommandHandler(CRouterCommandHandlerRelayFactory::GetInstance()->Create(*this)),
      // The session numbers itself only after its handler is made: the name is asked for later.
      m_LogLimiter([this] { return L"IProcessCommandHandler[" + std::to_wstring(InstanceId()) + L"]"; })
{
}

IProcessCommandHandler::~IProcessCommandHandler() = default;

uint64_t IProcessCommandHandler::InstanceId() const { return m_Session.GetInstanceID(); }

uint32_t IProcessCommandHandler::CarrierAddress(CarrierType carrier) const
{
    const std::shared_ptr<Carrier> found = m_Session.GetCarrierByIndex(static_cast<uint32_t>(carrier));
    return found ? found->GetPeerAddress() : 0;
}

void IProcessCommandHandler::NotImplemented(const wchar_t* operation) const
{
    RD_LOG_LIMITED(m_LogLimiter, std::wstring(operation) + L" is not implemented", Critical,
                   std::wstring(L"IProcessCommandHandler::") + operation + L" is not implemented");
}

void IProcessCommandHandler::RCmdNotImplemented(const wchar_t* operation, const RouterCmdRecord& record) const
{
    RD_LOG_LIMITED(m_LogLimiter, std::wstring(operation) + L"(): Not implemented", Critical,
                   boost::wformat(std::wstring(L"IProcessCommandHandler[%1%]::") + operation +
                                  L"(): Not implemented, ClientID: %2%, SenderID: %3%, Dump: %4%") %
                       InstanceId() % m_Session.GetClientID() % record.senderId % record.command.ToString());
}

bool IProcessCommandHandler::AcceptsRouterCommands(uint32_t sessionType)
{
    switch (sessionType) {
    case RemoteSession::SessionType_MainKeepAliveConnection:
    case RemoteSession::SessionType_KeepAliveConnection:
    case RemoteSession::SessionType_MasterConnect:
    case RemoteSession::SessionType_Ping:
    case RemoteSession::SessionType_KeepAliveRequest:
        return true;
    default:
        return false;
    }
}

void IProcessCommandHandler::ProcessGatewayCommand(const CCommand& command, CarrierType carrier, const Ack& ack)
{
    using namespace rdhelper;
    if (ack)
        ack->SetResultCode(rdrcmd::AckResult_Success);
    switch (command.GetType()) {
    case CMD_IDENTIFY: return ReceiveCmdIdentify(command, carrier, ack);
    case CMD_REQUESTCONNECT: return CmdRequestConnect(command, carrier, ack);
    case CMD_DISCONNECT: return ReceiveCmdDisconnect(command, carrier, ack);
    case CMD_RDCONNECTIONFAILED: return CmdRdConFailed(command, carrier, ack);
    case CMD_PING: return ReceivedCmdPing(command, carrier, ack);
    case CMD_PINGOK: return ReceivedCmdPingOk(command, carrier, ack);
    case CMD_MASTERCOMMAND:
    case CMD_MASTERCOMMAND_ENCRYPTED: return ReceivedMasterCommand(command, carrier, ack);
    case CMD_MASTERRESPONSE:
    case CMD_MASTERRESPONSE_ENCRYPTED: return ReceivedMasterResponse(command, carrier, ack);
    case CMD_NOPARTNERCONNECT: return;
    case CMD_CONNECTTOWAITINGTHREAD: return CmdConnectToWaitingthread(command, carrier, ack);
    case CMD_SESSIONMODE: return CmdSessionMode(command, carrier, ack);
    case CMD_REQUESTROUTINGSESSION: return CmdRequestRoutingSession(command, carrier, ack);
    case CMD_TIMEOUT: return CmdTimeout(command, carrier, ack);
    case CMD_KEEPALIVEBEEP: return ReceiveKeepAliveBeep(carrier);
    case CMD_STARTLOGGING: return;
    case CMD_KEEPALIVEREQUEST: return CmdKeepaliveRequest(command, carrier, ack);
    case CMD_OK: return CmdOk(command, carrier, ack);
    case CMD_FAILED: return CmdFailed(command, carrier, ack);
    case CMD_REQUESTKEEPALIVE2: return ReceiveCmdRequestKeepAlive(command, carrier, ack);
    case CMD_DISCONNECT_SWITCHEDTOUDP: return CmdDisconnectSwitchToUDP(command, carrier, ack);
    case CMD_SENDMODE_UDP: return CmdSendmodeUDP(command, carrier, ack);
    case CMD_KEEPALIVEREQUEST_ANSWER: return CmdKeepAliveRequestAnswer(command, carrier, ack);
    case CMD_ROUTE_CMD_TO_CLIENT: return CmdRouteCmdToClient(command, carrier, ack);
    case CMD_NEW_MASTERLOGIN: return CmdNewMasterLogin(command, carrier, ack);
    case CMD_BUDDY:
    case CMD_BUDDY_ENCRYPTED: return ReceivedCmdBuddy(command, carrier, ack);
    case CMD_REQUESTROUTE_BUDDY: return CmdRequestRouteBuddy(command, carrier, ack);
    case CMD_REQUESTROUTE_ENCRYPTED: return CmdRequestRouteEncrypted(command, carrier, ack);
    case CMD_ENDSESSION: return CmdEndSession(command, carrier, ack);
    case CMD_SESSIONID: return CmdSessionID(command, carrier, ack);
    case CMD_RECONNECT_TO_SESSION: return CmdReconnectToSession(command, carrier, ack);
    case CMD_RECONNECT_TO_SESSION_ANSWER: return CmdReconnectToSessionAnswer(command, carrier, ack);
    case CMD_MEETING_CONTROL: return CmdMeetingControl(command, carrier, ack);
    case CMD_CARRIER_SWITCH: return CmdCarrierSwitch(command, carrier, ack);
    case CMD_MEETING_AUTHENTICATION: return CmdMeetingAuthentication(command, carrier, ack);
    case CMD_ROUTERCMD: return CmdRouterCmd(command, carrier, ack);
    case CMD_PARTNERRECONNECT: return CmdPartnerReconnect(command, carrier, ack);
    case CMD_CONGESTION_CONTROL: return CmdCongestionControl(command, carrier, ack);
    case CMD_ACK: return;
    case CMD_BANDWIDTH_TEST: return CmdBandwidthTest(command, carrier, ack);
    case CMD_REQUEST_UDP_TO_ROUTER: return CmdRequestUdpToRouter(command, carrier, ack);
    default: return ReceiveUnknownCommand(command, carrier, ack);
    }
}

void IProcessCommandHandler::ReceiveUnknownCommand(const CCommand& command, CarrierType carrier, const Ack& ack)
{
    RD_LOG_LIMITED(m_LogLimiter, L"ProcessGatewayCommand(): Receive Unknown Command", Critical,
                   boost::wformat(L"IProcessCommandHandler[%1%]::ProcessGatewayCommand(): Receive Unknown Command: "
                                  L"%2%, ClientID %3%, ClientIP: %4%") %
                       InstanceId() % rdhelper::GetCCommandName(command.GetType()) % m_Session.GetClientID() %
                       rdhelper::IPv4ToString(CarrierAddress(carrier)));
    if (ack)
        ack->SetResult({}, rdrcmd::AckResult_NotHandled);
}

void IProcessCommandHandler::ProcessRoutedData(const CCommand&, CarrierType)
{
    RD_LOG_LIMITED(m_LogLimiter, L"ProcessRoutedData() not implemented", Critical,
                   std::wstring(L"IProcessCommandHandler::ProcessRoutedData() not implemented"));
}

void IProcessCommandHandler::CmdDataStream(const CCommand&) { NotImplemented(L"CmdDataStream"); }
void IProcessCommandHandler::CmdDataDirected(const CCommand&) { NotImplemented(L"CmdDataDirected"); }

void IProcessCommandHandler::RemoteSessionEnded(const std::shared_ptr<Carrier>&, bool) {}
bool IProcessCommandHandler::AcceptPeerAddress(uint32_t, CarrierType) { return true; }
void IProcessCommandHandler::WaitingForReconnect() {}
void IProcessCommandHandler::RemoteSessionLost() {}
void IProcessCommandHandler::ConnectionReattached(bool) {}
void IProcessCommandHandler::PartnerEndsSession(CarrierType, uint32_t) {}
void IProcessCommandHandler::CancelHandlerTimers() {}
bool IProcessCommandHandler::MayReconnect() { return false; }
void IProcessCommandHandler::ReconnectStarted() {}
void IProcessCommandHandler::ReconnectSucceeded() {}
void IProcessCommandHandler::ClientIdentified(const IdentifyRecord&) {}

void IProcessCommandHandler::ProcessRouterCmdCCmd(const CCommand& command, CarrierType carrier,
                                                  const rdhelper::RouterCmdHeader&, const Ack& ack)
{
    ProcessGatewayCommand(command, carrier, ack);
}

#define RD_GATEWAY_NOT_IMPLEMENTED(name)                                                                \
    void IProcessCommandHandler::name(const CCommand&, CarrierType, const Ack&) { NotImplemented(L## #name); }

RD_GATEWAY_NOT_IMPLEMENTED(ReceivedCmdPingOk)
RD_GATEWAY_NOT_IMPLEMENTED(ReceiveCmdRequestKeepAlive)
RD_GATEWAY_NOT_IMPLEMENTED(ReceivedCmdPing)
RD_GATEWAY_NOT_IMPLEMENTED(ReceivedCmdBuddy)
RD_GATEWAY_NOT_IMPLEMENTED(CmdRequestRouteBuddy)
RD_GATEWAY_NOT_IMPLEMENTED(CmdRequestRouteEncrypted)
RD_GATEWAY_NOT_IMPLEMENTED(CmdKeepaliveRequest)
RD_GATEWAY_NOT_IMPLEMENTED(CmdRequestRoutingSession)
RD_GATEWAY_NOT_IMPLEMENTED(CmdConnectToWaitingthread)
RD_GATEWAY_NOT_IMPLEMENTED(CmdRequestConnect)
RD_GATEWAY_NOT_IMPLEMENTED(CmdSessionMode)
RD_GATEWAY_NOT_IMPLEMENTED(CmdTimeout)
RD_GATEWAY_NOT_IMPLEMENTED(CmdDisconnectSwitchToUDP)
RD_GATEWAY_NOT_IMPLEMENTED(CmdSendmodeUDP)
RD_GATEWAY_NOT_IMPLEMENTED(CmdNewMasterLogin)
RD_GATEWAY_NOT_IMPLEMENTED(CmdRouteCmdToClient)
RD_GATEWAY_NOT_IMPLEMENTED(ReceivedMasterResponse)
RD_GATEWAY_NOT_IMPLEMENTED(ReceivedMasterCommand)
RD_GATEWAY_NOT_IMPLEMENTED(CmdRdConFailed)
RD_GATEWAY_NOT_IMPLEMENTED(CmdReconnectToSession)
RD_GATEWAY_NOT_IMPLEMENTED(CmdOk)
RD_GATEWAY_NOT_IMPLEMENTED(CmdFailed)
RD_GATEWAY_NOT_IMPLEMENTED(CmdKeepAliveRequestAnswer)
RD_GATEWAY_NOT_IMPLEMENTED(CmdMeetingControl)
RD_GATEWAY_NOT_IMPLEMENTED(CmdCarrierSwitch)
RD_GATEWAY_NOT_IMPLEMENTED(CmdMeetingAuthentication)
RD_GATEWAY_NOT_IMPLEMENTED(CmdCongestionControl)
RD_GATEWAY_NOT_IMPLEMENTED(CmdPartnerReconnect)
RD_GATEWAY_NOT_IMPLEMENTED(CmdBandwidthTest)
RD_GATEWAY_NOT_IMPLEMENTED(CmdRequestUdpToRouter)

#undef RD_GATEWAY_NOT_IMPLEMENTED

#define RD_RCMD_NOT_IMPLEMENTED(name)                                                                   \
    void IProcessCommandHandler::name(const RouterCmdRecord& record) { RCmdNotImplemented(L## #name, record); }

RD_RCMD_NOT_IMPLEMENTED(RCmdStartMeeting)
RD_RCMD_NOT_IMPLEMENTED(RCmdUpdateCommand)
RD_RCMD_NOT_IMPLEMENTED(RCmdCompleteRoutingMap)
RD_RCMD_NOT_IMPLEMENTED(RCmdChangeRoutingMap)
RD_RCMD_NOT_IMPLEMENTED(RCmdPingRouter)
RD_RCMD_NOT_IMPLEMENTED(RCmdPingRouterResponse)
RD_RCMD_NOT_IMPLEMENTED(RCmdSecureNetwork)
RD_RCMD_NOT_IMPLEMENTED(RCmdCompleteMonitorMap)
RD_RCMD_NOT_IMPLEMENTED(RCmdChangeMonitorMap)
RD_RCMD_NOT_IMPLEMENTED(RCmdCompleteProviderRegistrationMap)
RD_RCMD_NOT_IMPLEMENTED(RCmdChangeProviderRegistrationMap)
RD_RCMD_NOT_IMPLEMENTED(NewMonitoringAgentInstalled)
RD_RCMD_NOT_IMPLEMENTED(MonitoringAgentUninstalledNotification)
RD_RCMD_NOT_IMPLEMENTED(RCmdBuddyMoved)
RD_RCMD_NOT_IMPLEMENTED(RCmdBuddyDeleted)
RD_RCMD_NOT_IMPLEMENTED(RCmdDeactivateMonitoringDevices)
RD_RCMD_NOT_IMPLEMENTED(RCmdGroupDeleted)

#undef RD_RCMD_NOT_IMPLEMENTED

void IProcessCommandHandler::ReceiveCmdIdentify(const CCommand& command, CarrierType carrier, const Ack&)
{
    AcceptIdentify(command, carrier);
}

bool IProcessCommandHandler::AcceptIdentify(const CCommand& command, CarrierType carrier)
{
    IdentifyRecord record;
    if (!IdentifyRecord::Parse(command.GetData(), command.GetLength(), record)) {
        RD_LOG_LIMITED(m_LogLimiter, L"ReceiveCmdIdentify(): CCommand has wrong size", Error,
                       boost::wformat(L"IProcessCommandHandler[%1%]::ReceiveCmdIdentify(): CCommand has wrong size "
                                      L"(%2% Bytes), IP: %3%") %
                           InstanceId() % command.GetLength() % rdhelper::IPv4ToString(CarrierAddress(carrier)));
        return false;
    }
    const uint32_t known = m_Session.GetClientID();
    if (record.clientId != 0 && known != 0 && record.clientId != known) {
        RD_LOG_LIMITED(m_LogLimiter, L"ReceiveCmdIdentify(): ClientID already set", Error,
                       boost::wformat(L"IProcessCommandHandler[%1%]::ReceiveCmdIdentify(): ClientID %2% already set "
                                      L"(%3%), IP %4%") %
                           InstanceId() % record.clientId % known % rdhelper::IPv4ToString(CarrierAddress(carrier)));
        return false;
    }
    // An identification without client ID leaves the session's as it is; it is kept all the same.
    if (record.clientId != 0)
        m_Session.setClientID(record.clientId);
    m_Session.SetPartnerIdentification(record);
    if (record.version >= IdentifyRecord::kFlagsVersion)
        m_Session.SetPartnerFlags(record.flags);
    if (record.version >= IdentifyRecord::kSessionIdVersion && m_Session.GetDirection() == RemoteSession::Dir_Incoming)
        SendSessionID(carrier);
    ClientIdentified(record);
    return true;
}

void IProcessCommandHandler::SendSessionID(CarrierType carrier)
{
    m_Session.SetSessionIDExchanged(true);
    const RemoteSession::SessionIdPair id = m_Session.GetOrCreateSessionID();
    SessionIDRecord record;
    record.randomPart = id.randomPart;
    record.number = id.number;
    const std::array<uint8_t, SessionIDRecord::kSize> bytes = record.ToBytes();
    m_Session.SendCmd(CCommand(rdhelper::CMD_SESSIONID, bytes.data(), SessionIDRecord::kSize), {}, {},
                      static_cast<uint32_t>(carrier));
}

void IProcessCommandHandler::CmdSessionID(const CCommand& command, CarrierType, const Ack&)
{
    if (command.GetLength() < SessionIDRecord::kSize) {
        RD_LOG_LIMITED(m_LogLimiter, L"CmdSessionID: sData too short", Error,
                       std::wstring(L"IProcessCommandHandler::CmdSessionID: sData too short"));
        return;
    }
    m_Session.SetSessionIDExchanged(true);
    m_Session.SetSessionID(rdhelper::ReadLittleEndian<uint32_t>(command.GetData() + 4),
                           rdhelper::ReadLittleEndian<uint16_t>(command.GetData() + 2));
}

void IProcessCommandHandler::ReceiveCmdDisconnect(const CCommand&, CarrierType carrier, const Ack&)
{
    if (const std::shared_ptr<Carrier> found = m_Session.GetCarrierByIndex(static_cast<uint32_t>(carrier)))
        return found->ProcessDisconnect();
    RD_LOG_LIMITED(m_LogLimiter, L"ReceiveCmdDisconnect: received CMD_DISCONNECT for non-existing carrier", Warning,
                   boost::wformat(L"IProcessCommandHandler[%1%]::ReceiveCmdDisconnect: received CMD_DISCONNECT for "
                                  L"non-existing carrier %2%, ClientID %3%") %
                       InstanceId() % rdhelper::CarrierTypeName(carrier) % m_Session.GetClientID());
}

void IProcessCommandHandler::ReceiveKeepAliveBeep(CarrierType carrier)
{
    if (const std::shared_ptr<Carrier> found = m_Session.GetCarrierByIndex(static_cast<uint32_t>(carrier)))
        return found->ProcessKeepAliveBeep();
    RD_LOG_LIMITED(m_LogLimiter, L"ReceiveKeepAliveBeep(): received KeepAliveBeep for non-existing carrier", Info,
                   boost::wformat(L"IProcessCommandHandler[%1%]::ReceiveKeepAliveBeep(): received KeepAliveBeep for "
                                  L"non-existing carrier %2%, ClientID %3%") %
                       InstanceId() % static_cast<int32_t>(carrier) % m_Session.GetClientID());
}

void IProcessCommandHandler::CmdEndSession(const CCommand& command, CarrierType carrier, const Ack&)
{
    if (const std::shared_ptr<Carrier> found = m_Session.GetCarrierByIndex(static_cast<uint32_t>(carrier)))
        return found->ProcessEndSession(command);
    RD_LOG_LIMITED(m_LogLimiter, L"CmdEndSession(): received CmdEndSession for non-existing carrier", Warning,
                   boost::wformat(L"IProcessCommandHandler[%1%]::CmdEndSession(): received CmdEndSession for "
                                  L"non-existing carrier %2%, ClientID: %3%") %
                       InstanceId() % rdhelper::CarrierTypeName(carrier) % m_Session.GetClientID());
}

void IProcessCommandHandler::CmdReconnectToSessionAnswer(const CCommand& command, CarrierType carrier, const Ack&)
{
    if (command.GetLength() < kReconnectAnswerMinSize) {
        RD_LOG_LIMITED(m_LogLimiter, L"CmdReconnectToSessionAnswer(): sData is too short", Error,
                       std::wstring(L"IProcessCommandHandler::CmdReconnectToSessionAnswer(). sData is too short"));
        return;
    }
    if (const std::shared_ptr<Carrier> found = m_Session.GetCarrierByIndex(static_cast<uint32_t>(carrier)))
        return found->ProcessReconnectToSessionAnswer(command);
    RD_LOG_LIMITED(m_LogLimiter, L"CmdReconnectToSessionAnswer(): received for non-existing carrier", Warning,
                   boost::wformat(L"IProcessCommandHandler[%1%]::CmdReconnectToSessionAnswer(): received for "
                                  L"non-existing carrier %2%, ClientID: %3%") %
                       InstanceId() % rdhelper::CarrierTypeName(carrier) % m_Session.GetClientID());
}

void IProcessCommandHandler::CmdRouterCmd(const CCommand& command, CarrierType carrier, const Ack&)
{
    const uint32_t length = command.GetLength();
    const uint8_t* data = command.GetData();
    if (length < kRouterCmdMinSize) {
        RD_LOG_LIMITED(m_LogLimiter, L"CmdRouterCmd(): cmd too short", Error,
                       boost::wformat(L"IProcessCommandHandler[%1%]::CmdRouterCmd(): cmd too short, %2% bytes, "
                                      L"Dump:\n%3%") %
                           InstanceId() % length % rdhelper::HexDump(data, std::min(length, kLogDumpLimit)));
        return;
    }
    const uint32_t senderId = rdhelper::ReadLittleEndian<uint32_t>(data + 4);
    const uint32_t targetId = rdhelper::ReadLittleEndian<uint32_t>(data + 8);
    if (!m_Session.PartnerHasFlag4()) {
        RD_LOG_LIMITED(m_LogLimiter, L"CmdRouterCmd(): RCmd not supported", Error,
                       boost::wformat(L"IProcessCommandHandler[%1%]::CmdRouterCmd(): RCmd not supported, ClientID "
                                      L"%2%, SenderID: %3%, TargetID: %4%") %
                           InstanceId() % m_Session.GetClientID() % senderId % targetId);
        return;
    }
    // The partner's flags are its own word; only the servers may hand this process router commands.
    if (!AcceptsRouterCommands(m_Session.GetSessionType())) {
        RD_LOG_LIMITED(m_LogLimiter, L"CmdRouterCmd(): RCmd refused on session type", Error,
                       boost::wformat(L"IProcessCommandHandler[%1%]::CmdRouterCmd(): RCmd refused on session type "
                                      L"%2%, ClientID %3%, SenderID: %4%, TargetID: %5%") %
                           InstanceId() % static_cast<uint32_t>(m_Session.GetSessionType()) %
                           m_Session.GetClientID() % senderId % targetId);
        return;
    }
    m_RouterCommandHandler->ReceivedRouterCmd(command, carrier, data);
}

void IProcessCommandHandler::ProcessRouterCmdBCmd(const RouterCmdRecord& record)
{
    const uint8_t commandClass = record.command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value;
    const uint8_t type = record.command.GetType();
    if (commandClass == kClassRouterCommand) {
        switch (type) {
        case 1: return RCmdStartMeeting(record);
        case 2: return RCmdUpdateCommand(record);
        case 7: return RCmdCompleteRoutingMap(record);
        case 8: return RCmdChangeRoutingMap(record);
        case 11: return RCmdPingRouter(record);
        case 12: return RCmdPingRouterResponse(record);
        case 13: return RCmdPing(record);
        case 17: return RCmdCompleteProviderRegistrationMap(record);
        case 18: return RCmdChangeProviderRegistrationMap(record);
        }
        RD_LOG_LIMITED(m_LogLimiter, L"ProcessRouterCmdBCmd(): Received unexpected RouterCommand", Critical,
                       boost::wformat(L"IProcessCommandHandler[%1%]::ProcessRouterCmdBCmd(): Received unexpected "
                                      L"RouterCommand from %2% via %3%: %4%") %
                           InstanceId() % record.senderId % m_Session.GetClientID() % record.command.ToString());
    } else if (commandClass == kClassRouterControl) {
        switch (type) {
        case kRouterControlAck: return RCmdAcknowledgement(record);
        case kRouterControlNoRoute: return RCmdNoRoute(record);
        }
        RD_LOG_LIMITED(m_LogLimiter, L"ProcessRouterCmdBCmd(): Received unexpected RouterControlCommand", Critical,
                       boost::wformat(L"IProcessCommandHandler[%1%]::ProcessRouterCmdBCmd(): Received unexpected "
                                      L"RouterControlCommand %2%") %
                           InstanceId() % record.command.ToString());
    } else if (commandClass == kClassSecureNetwork) {
        return RCmdSecureNetwork(record);
    } else {
        RD_LOG_LIMITED(m_LogLimiter, L"ProcessRouterCmdBCmd(): Received unexpected BCommand", Critical,
                       boost::wformat(L"IProcessCommandHandler[%1%]::ProcessRouterCmdBCmd(): Received unexpected "
                                      L"BCommand from %2% via %3%: %4%") %
                           InstanceId() % record.senderId % m_Session.GetClientID() % record.command.ToString());
    }
    if (record.ack)
        record.ack->SetResult({}, rdrcmd::AckResult_NotHandled);
}

namespace {

// The acknowledgement table takes its own lock; it runs on the worker, outside the session's strand.
void PostRemoveAckHandler(uint32_t commandId, uint32_t targetId, uint32_t senderId, rdrcmd::AckResult result,
                          const rdhelper::ByteArrayTuple& payload)
{
    boost::asio::post(*rdhelper::CIOService::GetIOService(), [=] {
        rdhelper::RCmdAckMap::RemoveAckHandler(commandId, targetId, senderId, result, payload);
    });
}

} // namespace

void IProcessCommandHandler::RCmdAcknowledgement(const RouterCmdRecord& record)
{
    CAsioStatistics::GetInstance()->AddToTotal(CAsioStatistics::Total_RecvRCmdAck, 1);
    const rdhelper::BCommand& answer = record.command;
    PostRemoveAckHandler(answer.GetParamU32(kParamAckCommandId).value, answer.GetParamU32(kParamAckTargetId).value,
                         record.senderId, static_cast<rdrcmd::AckResult>(answer.GetParamU32(kParamAckResult).value),
                         answer.GetParam(kParamAckPayload));
}

void IProcessCommandHandler::RCmdNoRoute(const RouterCmdRecord& record)
{
    CAsioStatistics::GetInstance()->AddToTotal(CAsioStatistics::Total_RecvRCmdNoRoute, 1);
    PostRemoveAckHandler(record.command.GetParamU32(kParamAckCommandId).value,
                         record.command.GetParamU32(kParamAckTargetId).value, record.senderId,
                         rdrcmd::AckResult_NoRoute, {});
}

void IProcessCommandHandler::RCmdPing(const RouterCmdRecord& record)
{
    RD_LOG(Verbose, boost::wformat(L"IProcessCommandHandler[%1%]::RCmdPing(): Received ping from %2%") % InstanceId() %
                        record.senderId);
    if (record.ack)
        record.ack->SetResult({}, rdrcmd::AckResult_Success);
}

} // namespace rdasiolib
