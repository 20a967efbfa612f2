#include "network/CProcessCommandHandlerKeepAliveClient.h"

#include "core/CCommand.h"
#include "core/RouterCmd.h"
#include "transport/RemoteSession.h"

namespace rdnetwork {

using rdasiolib::IProcessCommandHandler;

CProcessCommandHandlerKeepAliveClient::CProcessCommandHandlerKeepAliveClient(
    RemoteSession& session, SessionCallback connected, SessionCallback ended, SessionCallback connectFailed,
    SessionCallback pingTimedOut, SessionCallback identified)
    : CProcessCommandHandlerKeepAlive(session, std::move(connected), std::move(ended), std::move(connectFailed),
                                      std::move(pingTimedOut), std::move(identified))
{
}

CProcessCommandHandlerKeepAliveClient::~CProcessCommandHandlerKeepAliveClient() = default;

std::unique_ptr<IProcessCommandHandler> CProcessCommandHandlerKeepAliveClient::Create(
    RemoteSession& session, SessionCallback connected, SessionCallback ended, SessionCallback connectFailed,
    SessionCallback pingTimedOut, SessionCallback identified)
{
    return std::make_unique<CProcessCommandHandlerKeepAliveClient>(session, std::move(connected), std::move(ended),
                                                                   std::move(connectFailed), std::move(pingTimedOut),
                                                                   std::move(identified));
}

std::shared_ptr<rdasiolib::RemoteSession> CProcessCommandHandlerKeepAliveClient::CreateKeepaliveChannel(
    const std::string&, uint16_t, SessionCallback, SessionCallback, SessionCallback, SessionCallback, SessionCallback)
{
    return nullptr;
}

std::optional<CProcessCommandHandlerKeepAliveClient::RequestConnect>
CProcessCommandHandlerKeepAliveClient::ReadRequestConnect(const uint8_t*, uint32_t)
{
    return std::nullopt;
}

std::optional<CProcessCommandHandlerKeepAliveClient::NewMasterLogin>
CProcessCommandHandlerKeepAliveClient::ReadNewMasterLogin(const uint8_t*, uint32_t)
{
    return std::nullopt;
}

void CProcessCommandHandlerKeepAliveClient::ProcessRouterCmdCCmd(const CCommand& command, CarrierType carrier,
                                                                 const rdhelper::RouterCmdHeader&, const Ack& ack)
{
    ProcessGatewayCommand(command, carrier, ack);
}

void CProcessCommandHandlerKeepAliveClient::ReceivedCmdBuddy(const CCommand& command, CarrierType, const Ack&)
{
    ProcessBuddyCommand(command, 0);
}

void CProcessCommandHandlerKeepAliveClient::CmdRequestRouteBuddy(const CCommand& command, CarrierType, const Ack&)
{
    ProcessRequestRouteBuddy(command, false);
}

void CProcessCommandHandlerKeepAliveClient::CmdRequestRouteEncrypted(const CCommand& command, CarrierType, const Ack&)
{
    ProcessRequestRouteBuddy(command, true);
}

void CProcessCommandHandlerKeepAliveClient::ProcessRequestRouteBuddy(const CCommand&, bool) {}

void CProcessCommandHandlerKeepAliveClient::RCmdSecureNetwork(const rdasiolib::RouterCmdRecord&) {}

void CProcessCommandHandlerKeepAliveClient::CmdRequestConnect(const CCommand&, CarrierType, const Ack&) {}

void CProcessCommandHandlerKeepAliveClient::CmdNewMasterLogin(const CCommand&, CarrierType, const Ack&) {}

void CProcessCommandHandlerKeepAliveClient::CmdRouteCmdToClientRelayCmd(const CCommand& inner, uint32_t targetClientId)
{
    CmdRouteCmdToClientNoRoute(inner, targetClientId);
}

void CProcessCommandHandlerKeepAliveClient::CmdPingRouter(const rdhelper::BCommand& command)
{
    CProcessCommandHandlerKeepAlive::CmdPingRouter(command);
}

} // namespace rdnetwork
