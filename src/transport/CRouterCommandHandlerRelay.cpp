#include "transport/CRouterCommandHandlerRelay.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CException.h"
#include "core/Logging.h"
#include "core/RouterCmd.h"
#include "core/TextConversion.h"
#include "transport/CAsioStatistics.h"
#include "transport/CRouterCommandHandlerSend.h"
#include "transport/IProcessCommandHandler.h"
#include "transport/RemoteSession.h"
#include "transport/RoutingMap.h"

#include <boost/format.hpp>

#include <atomic>
#include <mutex>
#include <vector>

namespace rdasiolib {

using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Verbose;
using rdhelper::RouterCmdHeader;

namespace {

void Count(uint32_t total) { CAsioStatistics::GetInstance()->AddToTotal(total, 1); }

std::atomic<uint64_t> g_DroppedFromUnknownSenders{0};
// One line for this many drops, so that a flooding sender cannot flood the log.
constexpr uint64_t kDropsPerLine = 10;

// Hands an answer record to the sender the factory makes; without a factory it is dropped.
void SendAnswer(uint32_t targetId, const rdhelper::BCommand& answer, const CRouterCommandHandlerBase::SendHelper& helper)
{
    const std::shared_ptr<CRouterCommandHandlerSendFactory> factory = CRouterCommandHandlerSendFactory::Get();
    if (!factory) {
        RD_LOG(Error, boost::wformat(L"CRouterCommandHandlerRelay::SendAnswer(): no send factory, answer %1% to %2% "
                                     L"dropped") %
                          answer.ToString() % targetId);
        return;
    }
    factory->Create(helper)->Send(targetId, answer, {}, CRouterCommandHandlerRelay::kAnswerTimeout);
}

} // namespace

CRouterCommandHandlerRelay::CRouterCommandHandlerRelay(IProcessCommandHandler& handler)
    : m_Handler(handler), m_Session(handler.GetRemoteSession())
{
}

CRouterCommandHandlerRelay::~CRouterCommandHandlerRelay() = default;

uint64_t CRouterCommandHandlerRelay::SessionId() const { return m_Session.GetInstanceID(); }

rdhelper::LogRepeatLimiter& CRouterCommandHandlerRelay::GetLogLimiter() { return m_Handler.GetLogLimiter(); }

uint64_t CRouterCommandHandlerRelay::DroppedFromUnknownSenders() { return g_DroppedFromUnknownSenders.load(); }

void CRouterCommandHandlerRelay::ReceivedRouterCmd(const rdhelper::CCommand& command, rdhelper::CarrierType carrier,
                                                   const uint8_t* data)
{
    Count(CAsioStatistics::Total_ReceivedRouterCommand);
    const RouterCmdHeader header = RouterCmdHeader::Read(data);
    if (!IsSenderKnown(header.senderId)) {
        Count(CAsioStatistics::Total_ReceivedCmdByOfflineClient);
        if ((g_DroppedFromUnknownSenders.fetch_add(1) + 1) % kDropsPerLine == 0)
            RD_LOG(Error, boost::wformat(L"CRouterCommandHandlerRelay[%1%]::ReceivedRouterCmd(): Received Cmd from "
                                         L"Offline-Client %2% via RemoteSession %3% (ClientID %4%), Discard %5% Bytes") %
                              SessionId() % header.senderId % SessionId() % m_Session.GetClientID() %
                              command.GetLength());
        return;
    }
    const SendHelper helper = GetSendHelper();
    if (IsLocalTarget(header.targetId, header.senderId))
        ProcessRouterCmd(command, carrier, header, helper);
    else
        RelayRouterCmd(command, header, helper);
}

bool CRouterCommandHandlerRelay::IsSenderKnown(uint32_t senderId)
{
    // Any other session brings router commands only from clients registered as reachable
    // through it; nothing registers any, so in practice only the router connection does.
    return IsOwnKeepAliveSession() || RoutingMap::HasSession(static_cast<int32_t>(senderId), SessionId());
}

bool CRouterCommandHandlerRelay::IsServerControlType(uint16_t type)
{
    switch (type) {
    case rdhelper::CMD_REQUESTCONNECT:
    case rdhelper::CMD_ROUTE_CMD_TO_CLIENT:
    case rdhelper::CMD_NEW_MASTERLOGIN:
    case rdhelper::CMD_BUDDY:
    case rdhelper::CMD_BUDDY_ENCRYPTED:
    case rdhelper::CMD_REQUESTROUTE_BUDDY:
    case rdhelper::CMD_REQUESTROUTE_ENCRYPTED:
    // These act on the connection the router command came on, the router connection: a client
    // could end it or rewrite the router's identification through them.
    case rdhelper::CMD_IDENTIFY:
    case rdhelper::CMD_SESSIONID:
    case rdhelper::CMD_DISCONNECT:
    case rdhelper::CMD_KEEPALIVEBEEP:
    case rdhelper::CMD_TIMEOUT:
    case rdhelper::CMD_ENDSESSION:
    case rdhelper::CMD_RECONNECT_TO_SESSION_ANSWER:
    // A router command inside one names a sender of its own that no router checked: it would
    // pass off a client's command as the servers', and nested deep enough it overflows the stack.
    case rdhelper::CMD_ROUTERCMD: return true;
    default: return false;
    }
}

bool CRouterCommandHandlerRelay::MayDispatch(const rdhelper::CCommand& carried, const RouterCmdHeader& header)
{
    // Another client's router command reaches here through the router like the router's own:
    // only the servers' IDs may steer connections, log-ins and buddy traffic.
    if (!IsServerControlType(carried.GetType()) || IsReservedTarget(header.senderId) ||
        header.senderId == m_Session.GetClientID())
        return true;
    RD_LOG_LIMITED(GetLogLimiter(), L"ProcessRouterCmd(): refused from client", Error,
                   boost::wformat(L"CRouterCommandHandlerRelay[%1%]::ProcessRouterCmd(): %2% from client %3% refused, "
                                  L"ClientID: %4%") %
                       SessionId() % rdhelper::GetCCommandName(carried.GetType()) % header.senderId %
                       m_Session.GetClientID());
    return false;
}

void CRouterCommandHandlerRelay::ProcessRouterCmd(const rdhelper::CCommand& command, rdhelper::CarrierType carrier,
                                                  const RouterCmdHeader& header, const SendHelper& helper)
{
    rdhelper::RouterCmd& pieces = Reassembly();
    try {
        if (!pieces.AddCCommand(command))
            return;
    } catch (const rdhelper::CException& e) {
        RD_LOG_LIMITED(GetLogLimiter(), L"ProcessRouterCmd(): Exception while parsing RouterCmd", Error,
                       boost::wformat(L"CRouterCommandHandlerRelay[%1%]::ProcessRouterCmd(): Exception while parsing "
                                      L"RouterCmd: %2%, ClientID: %3%, SenderID: %4%") %
                           SessionId() % rdhelper::Utf8ToWString(e.what()) % m_Session.GetClientID() % header.senderId);
        return;
    }
    Count(CAsioStatistics::Total_ProcessRouterCommand);

    std::shared_ptr<rdhelper::CRCmdAck> ack;
    if (header.flags & RouterCmdHeader::Flag_AnswerRequested)
        ack = rdhelper::CRCmdAck::Create([header, helper](rdhelper::CRCmdAck::TContent& content) {
            SendAck(content, header, helper);
        });

    switch (header.contentKind) {
    case RouterCmdHeader::Content_CCommands: {
        std::vector<rdhelper::CCommand> carried;
        if (!pieces.DeserializeCCmds(carried)) {
            RD_LOG_LIMITED(GetLogLimiter(), L"ProcessRouterCmd(): Deserialize CCommands failed", Error,
                           boost::wformat(L"CRouterCommandHandlerRelay[%1%]::ProcessRouterCmd(): Deserialize CCommands "
                                          L"failed, ClientID: %2%, SenderID: %3%") %
                               SessionId() % m_Session.GetClientID() % header.senderId);
            break;
        }
        for (const rdhelper::CCommand& each : carried)
            if (MayDispatch(each, header))
                m_Handler.ProcessRouterCmdCCmd(each, carrier, header, ack);
        break;
    }
    case RouterCmdHeader::Content_CCommand: {
        rdhelper::CCommand carried;
        if (!pieces.DeserializeCCmd(carried)) {
            RD_LOG_LIMITED(GetLogLimiter(), L"ProcessRouterCmd(): Deserialize CCommand failed", Error,
                           boost::wformat(L"CRouterCommandHandlerRelay[%1%]::ProcessRouterCmd(): Deserialize CCommand "
                                          L"failed, ClientID: %2%, SenderID: %3%") %
                               SessionId() % m_Session.GetClientID() % header.senderId);
            break;
        }
        if (MayDispatch(carried, header))
            m_Handler.ProcessRouterCmdCCmd(carried, carrier, header, ack);
        break;
    }
    case RouterCmdHeader::Content_BCommand: {
        rdhelper::tRouterCmd record;
        record.senderId = header.senderId;
        record.targetId = header.targetId;
        record.ack = ack;
        if (!pieces.DeserializeBCmd(record.command)) {
            RD_LOG_LIMITED(GetLogLimiter(), L"ProcessRouterCmd(): Deserialize BCommand failed", Error,
                           boost::wformat(L"CRouterCommandHandlerRelay[%1%]::ProcessRouterCmd(): Deserialize BCommand "
                                          L"failed, ClientID: %2%, SenderID: %3%") %
                               SessionId() % m_Session.GetClientID() % header.senderId);
            break;
        }
        ProcessRouterBCmd(record);
        break;
    }
    default: {
        // The finished content is taken all the same, so that the sender's next command can finish.
        rdhelper::BCommand ignored;
        pieces.DeserializeBCmd(ignored);
        RD_LOG_LIMITED(GetLogLimiter(), L"ProcessRouterCmd(): Unknown Type", Error,
                       boost::wformat(L"CRouterCommandHandlerRelay[%1%]::ProcessRouterCmd(): Unknown Type %2%, "
                                      L"ClientID: %3%, SenderID: %4%") %
                           SessionId() % header.contentKind % m_Session.GetClientID() % header.senderId);
    }
    }
    // Without a holder left the acknowledgement goes now, "not handled" unless a handler said otherwise.
}

void CRouterCommandHandlerRelay::RelayRouterCmd(const rdhelper::CCommand& command, const RouterCmdHeader& header,
                                                const SendHelper& helper)
{
    Count(CAsioStatistics::Total_RelayRouterCommand);
    SendRCmd(header.targetId, Chunks{command}, helper);
}

void CRouterCommandHandlerRelay::ProcessRouterBCmd(const rdhelper::tRouterCmd& record)
{
    m_Handler.ProcessRouterCmdBCmd(record);
}

bool CRouterCommandHandlerRelay::IsLocalTarget(uint32_t targetId, uint32_t senderId)
{
    const uint32_t own = CRouterCommandHandlerSend::OwnClientId();
    const uint32_t alias = GetAliasID();
    return (own != 0 && targetId == own) || (alias != 0 && targetId == alias) ||
           (targetId == 5 && senderId == m_Session.GetClientID());
}

uint32_t CRouterCommandHandlerRelay::GetAliasID() { return 0; }

bool CRouterCommandHandlerRelay::IsOtherSession(const RouterCmdRoute& route)
{
    return route.hopSessionId != SessionId();
}

CRouterCommandHandlerBase::Routes CRouterCommandHandlerRelay::GetRoutes(uint32_t targetId)
{
    Routes routes = RoutingMap::GetRoutes(static_cast<int32_t>(targetId));
    std::erase_if(routes, [this](const RouterCmdRoute& route) { return !IsOtherSession(route); });
    SortRoutes(targetId, routes);
    return routes;
}

void CRouterCommandHandlerRelay::HandleNoRoutes(const RouterCmdHeader& header, const Chunks& chunks,
                                                const SendHelper& helper)
{
    if (IsOwnKeepAliveSession())
        HandleRelayRCmdNoRoutesSendNoRoute(header, chunks, helper);
    else
        ForwardToKeepAliveChannel(header, chunks);
}

void CRouterCommandHandlerRelay::HandleRCmdResult(const RouterCmdHeader& header, uint32_t result,
                                                  const SendHelper& helper)
{
    if (!(header.flags & RouterCmdHeader::Flag_AnswerRequested))
        return;
    rdhelper::CRCmdAck::TContent content;
    content.result = static_cast<rdrcmd::AckResult>(result);
    SendAck(content, header, helper);
}

void CRouterCommandHandlerRelay::HandleRelayRCmdNoRoutesSendNoRoute(const RouterCmdHeader& header, const Chunks&,
                                                                    const SendHelper& helper)
{
    RD_LOG(Verbose, boost::wformat(L"CRouterCommandHandlerRelay[%1%]::HandleRelayRCmdNoRoutesSendNoRoute(): TargetID "
                                   L"%2% not found, SenderID: %3%") %
                        SessionId() % header.targetId % header.senderId);
    Count(CAsioStatistics::Total_RelayRouterCommandFailed);
    SendNoRoute(header, helper);
}

void CRouterCommandHandlerRelay::ForwardToKeepAliveChannel(const RouterCmdHeader& header, const Chunks& chunks)
{
    SendToKeepAliveChannel(chunks, ResendAfterReconnect(header.contentKind));
}

bool CRouterCommandHandlerRelay::IsOwnKeepAliveSession()
{
    const uint32_t type = m_Session.GetSessionType();
    return m_Session.GetDirection() == RemoteSession::Dir_Outgoing &&
           (type == RemoteSession::SessionType_MainKeepAliveConnection ||
            type == RemoteSession::SessionType_KeepAliveConnection);
}

CRouterCommandHandlerBase::SendHelper CRouterCommandHandlerRelay::GetSendHelper() { return {}; }

void CRouterCommandHandlerRelay::SendAck(const rdhelper::CRCmdAck::TContent& content, const RouterCmdHeader& header,
                                         const SendHelper& helper)
{
    Count(CAsioStatistics::Total_SendRCmdAck);
    rdhelper::BCommand answer(IProcessCommandHandler::kRouterControlAck, IProcessCommandHandler::kClassRouterControl);
    answer.SetParamU32(IProcessCommandHandler::kParamAckResult, static_cast<uint32_t>(content.result));
    answer.SetParamU32(IProcessCommandHandler::kParamAckCommandId, header.commandId);
    answer.SetParamU32(IProcessCommandHandler::kParamAckTargetId, header.targetId);
    if (content.payloadLength)
        answer.SetParam(IProcessCommandHandler::kParamAckPayload, content.payload.get(),
                        static_cast<int32_t>(content.payloadLength));
    SendAnswer(header.senderId, answer, helper);
}

void CRouterCommandHandlerRelay::SendNoRoute(const RouterCmdHeader& header, const SendHelper& helper)
{
    if (!(header.flags & RouterCmdHeader::Flag_NoRouteAnswerRequested))
        return;
    rdhelper::BCommand answer(IProcessCommandHandler::kRouterControlNoRoute,
                              IProcessCommandHandler::kClassRouterControl);
    answer.SetParamU32(IProcessCommandHandler::kParamAckCommandId, header.commandId);
    answer.SetParamU32(IProcessCommandHandler::kParamAckTargetId, header.targetId);
    SendAnswer(header.senderId, answer, helper);
}

namespace {

std::mutex& FactoryLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<CRouterCommandHandlerRelayFactory>& InstalledFactory()
{
    static std::shared_ptr<CRouterCommandHandlerRelayFactory> factory =
        std::make_shared<CRouterCommandHandlerRelayFactory>();
    return factory;
}

} // namespace

std::unique_ptr<CRouterCommandHandlerRelay> CRouterCommandHandlerRelayFactory::Create(IProcessCommandHandler& handler)
{
    return std::make_unique<CRouterCommandHandlerRelay>(handler);
}

std::shared_ptr<CRouterCommandHandlerRelayFactory> CRouterCommandHandlerRelayFactory::GetInstance()
{
    std::lock_guard held(FactoryLock());
    return InstalledFactory();
}

void CRouterCommandHandlerRelayFactory::SetInstance(std::shared_ptr<CRouterCommandHandlerRelayFactory> factory)
{
    std::lock_guard held(FactoryLock());
    InstalledFactory() = factory ? std::move(factory) : std::make_shared<CRouterCommandHandlerRelayFactory>();
}

} // namespace rdasiolib
