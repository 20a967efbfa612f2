#include "network/CProcessCommandHandlerKeepAliveClient.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CException.h"
#include "core/CRCmdAck.h"
#include "core/ClientIdForServer.h"
#include "core/LittleEndian.h"
#include "core/Logging.h"
#include "core/RouterCmd.h"
#include "core/SharedInstance.h"
#include "core/TextConversion.h"
#include "core/TextHelpers.h"
#include "crypto/CEncryption.h"
#include "network/CProxyConfiguration.h"
#include "network/CTerminalServer.h"
#include "network/ISecureNetworkRouter.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/SecureNetwork.h"
#include "session/ClientSettingsKeys.h"
#include "transport/CKeepAliveClient.h"
#include "transport/CarrierProducerContainer.h"
#include "transport/IConnection.h"
#include "transport/RemoteSession.h"
#include "transport/TransportSettings.h"

#include <boost/format.hpp>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace rdnetwork {

using rdasiolib::ConnectionTables;
using rdasiolib::IConnection;
using rdasiolib::IProcessCommandHandler;
using rdhelper::LogLevel::Critical;
using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Verbose;

namespace {

// The secure network's way out and the state its fronts work on.
struct SecureNetworkLink {
    std::shared_ptr<ISecureNetworkRouter> router;
    std::shared_ptr<rdencrypt::SecureNetwork::State> state;
};
constinit rdhelper::SharedInstance<const SecureNetworkLink> g_SecureNetworkLink;

// Parameters of the route requests.
constexpr uint8_t RouteParam_SourceClientID = 1;
constexpr uint8_t RouteParam_RemoteClientID = 2;
constexpr uint8_t RouteParam_RouterAddress = 3;
constexpr uint8_t RouteParam_Access = 4;
constexpr uint8_t RouteParam_ActionValue = 5;
constexpr uint8_t RouteParam_Text = 6;
constexpr uint8_t RouteParam_AccountID = 7;
constexpr uint8_t RouteParam_ConnectData = 8;
constexpr uint8_t RouteParam_ExtraData = 10;
constexpr uint8_t RouteParam_PresetValue = 11;

uint32_t KeepAliveClientID() { return static_cast<uint32_t>(rdhelper::GetClientIdForServer(nullptr, L"")); }

} // namespace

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

void CProcessCommandHandlerKeepAliveClient::SetSecureNetworkRouter(
    std::shared_ptr<ISecureNetworkRouter> router, std::shared_ptr<rdencrypt::SecureNetwork::State> state)
{
    if (!router)
        return g_SecureNetworkLink.Reset();
    g_SecureNetworkLink.Set(
        std::make_shared<const SecureNetworkLink>(SecureNetworkLink{std::move(router), std::move(state)}));
}

ConnectionTables::ConnectionProtocol CProcessCommandHandlerKeepAliveClient::ProtocolForPort(uint16_t port)
{
    const ConnectionTables::ConnectionProtocol protocol = ConnectionTables::GetProtocolFromPort(port);
    if (protocol != ConnectionTables::Http)
        return protocol;
    const std::shared_ptr<rdhelper::ISettings> settings = MachineSettingsInstance.Get();
    if (settings && (settings->GetInt(MachineSettings::kAllowedConnectionProtocols) & kAllowHttpFast))
        return ConnectionTables::HttpFast;
    return protocol;
}

std::shared_ptr<rdasiolib::RemoteSession> CProcessCommandHandlerKeepAliveClient::CreateKeepaliveChannel(
    const std::string& host, uint16_t port, SessionCallback connected, SessionCallback ended,
    SessionCallback connectFailed, SessionCallback pingTimedOut, SessionCallback identified)
{
    const std::shared_ptr<CProxyConfiguration> proxies = ProxyConfigurationInstance.Get();
    if (!proxies) {
        // No connection is started: the outgoing keep-alive session sees the empty result and
        // tries again later, or has been stopped by then.
        RD_LOG(Critical, L"CProcessCommandHandlerKeepAliveClient::CreateKeepaliveChannel: Rondelmark is offline");
        return nullptr;
    }
    return OpenKeepaliveChannel(host, port, ProtocolForPort(port), proxies->GetCurrentProxyOptions(),
                                std::move(connected), std::move(ended), std::move(connectFailed),
                                std::move(pingTimedOut), std::move(identified));
}

std::shared_ptr<rdasiolib::RemoteSession> CProcessCommandHandlerKeepAliveClient::OpenKeepaliveChannel(
    const std::string& host, uint16_t port, ConnectionTables::ConnectionProtocol protocol,
    const std::optional<rdhelper::ProxyOptions>& proxy, SessionCallback connected, SessionCallback ended,
    SessionCallback connectFailed, SessionCallback pingTimedOut, SessionCallback identified)
{
    rdasiolib::RemoteSessionHandlerFactories factories;
    factories.processCommandHandler = [=](RemoteSession& session) {
        return Create(session, connected, ended, connectFailed, pingTimedOut, identified);
    };
    factories.carrierProducerContainer = [](RemoteSession& session) {
        return rdasiolib::CreateDefaultCarrierProducerContainer(session);
    };

    std::shared_ptr<IConnection> connection;
    try {
        connection = IConnection::CreateConnection(protocol, RemoteSession::SessionType_MainKeepAliveConnection,
                                                   factories);
    } catch (const rdhelper::CException& e) {
        rdhelper::LogException(L"CProcessCommandHandlerKeepAliveClient::CreateKeepaliveChannel:", e);
    }
    const std::shared_ptr<RemoteSession> session = connection ? connection->GetRemoteSession() : nullptr;
    if (!session) {
        RD_LOG(Critical, L"CProcessCommandHandlerKeepAliveClient::CreateKeepaliveChannel: no remote session!");
        if (connection)
            connection->Close(false);
        return nullptr;
    }

    auto* handler = static_cast<CProcessCommandHandlerKeepAliveClient*>(session->GetProcessCommandHandler());
    connection->Connect(
        host, port, proxy,
        [session, handler](rdasiolib::ConnectResult result) {
            session->GetStrand().Dispatch(
                [session, handler, result] { handler->HandleKeepAliveConnect(result, session); });
        },
        kConnectTimeoutSeconds);
    RD_LOG(Verbose, boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::CreateKeepaliveChannel(): %2%:%3% "
                                   L"Connection %4% ") %
                        session->GetInstanceID() % rdhelper::Utf8ToWString(host) % port %
                        connection->GetConnectionId());
    return session;
}

std::optional<CProcessCommandHandlerKeepAliveClient::RequestConnect>
CProcessCommandHandlerKeepAliveClient::ReadRequestConnect(const uint8_t* data, uint32_t length)
{
    if (data == nullptr || length < kRequestConnectSize)
        return std::nullopt;
    RequestConnect request;
    std::memcpy(request.record.bytes.data(), data, kRequestConnectSize);
    request.sourceClientId = request.record.SourceClientID();
    request.remoteClientId = request.record.RemoteClientID();
    request.routerAddress = request.record.RouterAddress();
    request.actionValue = request.record.ActionID();
    return request;
}

CProcessCommandHandlerKeepAliveClient::RouteRequestFault
CProcessCommandHandlerKeepAliveClient::ReadRouteRequest(const rdhelper::BCommand& command, RouteRequest& request)
{
    request = RouteRequest();
    RequestConnect& connect = request.connect;
    connect.sourceClientId = command.GetParamU32(RouteParam_SourceClientID).value;
    if (connect.sourceClientId == 0)
        return RouteRequestFault::NoSourceClientID;
    connect.remoteClientId = command.GetParamU32(RouteParam_RemoteClientID).value;
    if (connect.remoteClientId == 0)
        return RouteRequestFault::NoRemoteClientID;
    const std::string address = rdhelper::WStringToUtf8(command.GetParamString(RouteParam_RouterAddress).value);
    if (address.empty())
        return RouteRequestFault::NoRouterAddress;
    connect.actionValue = command.GetParamU32(RouteParam_ActionValue).value;

    uint8_t* record = connect.record.bytes.data();
    rdhelper::WriteLittleEndian(record + rdhelper::tRequestConnect::kSourceClientIdOffset, connect.sourceClientId);
    rdhelper::WriteLittleEndian(record + rdhelper::tRequestConnect::kRemoteClientIdOffset, connect.remoteClientId);
    std::memcpy(record + kRouterAddressOffset, address.data(),
                std::min<std::size_t>(address.size(), kRouteAddressCopyLimit));
    rdhelper::WriteLittleEndian(record + kActionValueOffset, connect.actionValue);
    connect.routerAddress = connect.record.RouterAddress();

    request.access.Access = command.GetParamU32(RouteParam_Access).value;
    request.access.AccountID = command.GetParamU32(RouteParam_AccountID).value;
    request.access.Text = command.GetParamString(RouteParam_Text).value;
    request.connectData = command.GetParam(RouteParam_ConnectData);
    request.extraData = command.GetParam(RouteParam_ExtraData);
    const rdhelper::ParamResult<uint32_t> preset = command.GetParamU32(RouteParam_PresetValue);
    if (preset.length != 0)
        request.presetValue = preset.value;
    return RouteRequestFault::None;
}

std::optional<CProcessCommandHandlerKeepAliveClient::NewMasterLogin>
CProcessCommandHandlerKeepAliveClient::ReadNewMasterLogin(const uint8_t* data, uint32_t length)
{
    if (data == nullptr || length <= 3)
        return std::nullopt;
    NewMasterLogin order;
    order.waitMilliseconds = rdhelper::ReadLittleEndian<uint32_t>(data);
    if (length > 7)
        order.flags = rdhelper::ReadLittleEndian<uint32_t>(data + 4);
    return order;
}

void CProcessCommandHandlerKeepAliveClient::ProcessRouterCmdCCmd(const CCommand& command, CarrierType carrier,
                                                                 const rdhelper::RouterCmdHeader& header,
                                                                 const Ack& ack)
{
    const std::shared_ptr<rdasiolib::AsioSettings> settings = rdasiolib::GetTransportSettings();
    const uint32_t cached = settings ? static_cast<uint32_t>(settings->GetClientID()) : 0;
    if (header.targetId == cached)
        return ProcessGatewayCommand(command, carrier, ack);
    if (ack)
        ack->SetResultCode(rdrcmd::AckResult_NoRoute);
    RD_LOG_LIMITED(GetLogLimiter(), L"ProcessRouterCmdCCmd: received command for unknown client ID", Error,
                   boost::wformat(L"CProcessCommandHandlerKeepAliveClient::ProcessRouterCmdCCmd: received command for "
                                  L"unknown client ID %1%") %
                       header.targetId);
}

void CProcessCommandHandlerKeepAliveClient::ReceivedCmdBuddy(const CCommand& command, CarrierType, const Ack&)
{
    ProcessBuddyCommand(command, CTerminalServer::GetInstance()->GetSessionForHalvornID(KeepAliveClientID()));
}

void CProcessCommandHandlerKeepAliveClient::CmdRequestRouteBuddy(const CCommand& command, CarrierType, const Ack&)
{
    ProcessRequestRouteBuddy(command, false);
}

void CProcessCommandHandlerKeepAliveClient::CmdRequestRouteEncrypted(const CCommand& command, CarrierType, const Ack&)
{
    ProcessRequestRouteBuddy(command, true);
}

void CProcessCommandHandlerKeepAliveClient::ProcessRequestRouteBuddy(const CCommand& command, bool encrypted)
{
    // Decrypted in a copy: the received command stays as it came.
    std::vector<uint8_t> bytes(command.GetData(), command.GetData() + command.GetLength());
    uint8_t* payload = bytes.data();
    uint32_t length = command.GetLength();
    if (encrypted && !rdhelper::CEncryption::DeCryptBCommand(payload, length, SessionKeyInstance.Get())) {
        RD_LOG_LIMITED(GetLogLimiter(), L"CmdRequestRouteBuddy() DeCryptBCommand failed", Error,
                       boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::CmdRequestRouteBuddy() "
                                      L"DeCryptBCommand failed!") %
                           InstanceId());
        return;
    }
    rdhelper::BCommand record;
    try {
        record.Deserialize(payload, static_cast<int32_t>(length));
    } catch (const std::exception& e) {
        if (GetLogLimiter().Admit(L"CmdRequestRouteBuddy() bcmd.Deserialize()", Error))
            rdhelper::LogException(boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::CmdRequestRouteBuddy() "
                                                  L"bcmd.Deserialize()") %
                                       InstanceId(),
                                   e);
        return;
    }

    RouteRequest request;
    const wchar_t* fault = nullptr;
    switch (ReadRouteRequest(record, request)) {
    case RouteRequestFault::None: break;
    case RouteRequestFault::NoSourceClientID: fault = L"sourceClientID==0!"; break;
    case RouteRequestFault::NoRemoteClientID: fault = L"remoteClientID==0!"; break;
    case RouteRequestFault::NoRouterAddress: fault = L"remoteAddress empty!"; break;
    }
    if (fault) {
        RD_LOG_LIMITED(GetLogLimiter(), L"CmdRequestRouteBuddy(): incomplete request", Error,
                       boost::wformat(L"CCProcessCommandHandlerKeepAliveClient[%1%]::CmdRequestRouteBuddy(): %2%") %
                           InstanceId() % fault);
        return;
    }

    const uint32_t source = request.connect.sourceClientId;
    if (source == KeepAliveClientID() || CTerminalServer::GetInstance()->GetSessionForHalvornID(source) != -1) {
        AcceptRequestConnect(request.connect.record, source, request.connect.remoteClientId, request.access,
                             request.connectData, request.extraData, request.presetValue, request.connect.actionValue);
        return;
    }
    RD_LOG_LIMITED(GetLogLimiter(), L"CmdRequestRouteBuddy(): invalid SourceClientID", Error,
                   boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::CmdRequestRouteBuddy(): invalid "
                                  L"SourceClientID=%2%") %
                       InstanceId() % source);
}

void CProcessCommandHandlerKeepAliveClient::RCmdSecureNetwork(const rdasiolib::RouterCmdRecord& record)
{
    const std::shared_ptr<const SecureNetworkLink> link = g_SecureNetworkLink.Get();
    const auto settings = std::dynamic_pointer_cast<rdhelper::Settings>(MachineSettingsInstance.Get());
    if (!link || !settings) {
        // The acknowledgement, when asked for, goes out as not handled once the record is gone.
        RD_LOG_LIMITED(GetLogLimiter(), L"RCmdSecureNetwork(): no secure network", Error,
                       boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::RCmdSecureNetwork(): no secure "
                                      L"network, command of %2% dropped") %
                           InstanceId() % record.senderId);
        return;
    }
    const auto front = std::make_shared<SecureNetwork>(settings, link->router,
                                                       link->state ? link->state : SecureNetwork::ProcessState());
    front->ReceiveCommand(record.command, record.targetId, record.senderId, record.ack);
}

void CProcessCommandHandlerKeepAliveClient::CmdRequestConnect(const CCommand& command, CarrierType, const Ack&)
{
    const uint32_t length = command.GetLength();
    const std::optional<RequestConnect> request = ReadRequestConnect(command.GetData(), length);
    if (!request) {
        RD_LOG_LIMITED(GetLogLimiter(), L"CmdRequestConnect(): CMD_REQUESTCONNECT invalid length", Critical,
                       boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::CmdRequestConnect(): "
                                      L"CMD_REQUESTCONNECT invalid length = %2%, Dump:\r\n%3%") %
                           InstanceId() % length %
                           rdhelper::HexDump(command.GetData(), std::min(length, kDumpLimit)));
        return;
    }
    const uint32_t own = KeepAliveClientID();
    if (request->sourceClientId == own && !request->routerAddress.empty()) {
        AccountAccessData access;
        rdhelper::ByteArrayTuple connectData;
        rdhelper::ByteArrayTuple extraData;
        std::optional<uint32_t> presetValue;
        AcceptRequestConnect(request->record, own, request->remoteClientId, access, connectData, extraData,
                             presetValue, request->actionValue);
        return;
    }
    RD_LOG_LIMITED(GetLogLimiter(), L"CmdRequestConnect(): not for this client", Error,
                   boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::CmdRequestConnect(): "
                                  L"SourceClientID=%2% RemoteClientID=%3%") %
                       InstanceId() % request->sourceClientId % request->remoteClientId);
}

void CProcessCommandHandlerKeepAliveClient::CmdNewMasterLogin(const CCommand& command, CarrierType, const Ack&)
{
    const std::optional<NewMasterLogin> order = ReadNewMasterLogin(command.GetData(), command.GetLength());
    if (!order) {
        RD_LOG_LIMITED(GetLogLimiter(), L"CmdNewMasterLogin(): cmd too short", Error,
                       boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::CmdNewMasterLogin(): cmd too "
                                      L"short, length=%2%") %
                           InstanceId() % command.GetLength());
        return;
    }
    bool force = false;
    if (order->flags) {
        RD_LOG(Info, boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::CmdNewMasterLogin(): WaitTime %2% ms "
                                    L"and Flags: %3%") %
                         InstanceId() % order->waitMilliseconds % *order->flags);
        if (const auto machine = std::dynamic_pointer_cast<MachineSettings>(MachineSettingsInstance.Get()))
            machine->UpdateLanAcceptServer();
        force = *order->flags != 0;
    } else {
        RD_LOG(Info, boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::CmdNewMasterLogin(): WaitTime %2% "
                                    L"ms") %
                         InstanceId() % order->waitMilliseconds);
    }
    if (const auto client = Rondelmark_ClientFunctions::CKeepAliveClient::GetInstance())
        client->WaitAndReconnect(static_cast<int>(std::min<uint32_t>(order->waitMilliseconds, INT_MAX)), force);
}

void CProcessCommandHandlerKeepAliveClient::CmdRouteCmdToClientRelayCmd(const CCommand& inner, uint32_t targetClientId)
{
    if (targetClientId == KeepAliveClientID()) {
        const int session = CTerminalServer::GetInstance()->GetSessionForHalvornID(targetClientId);
        if (session != -1)
            return ProcessBuddyCommand(inner, session);
    }
    RD_LOG_LIMITED(GetLogLimiter(), L"CmdRouteCmdToClientRelayCmd: received command for unknown client ID", Error,
                   boost::wformat(L"CProcessCommandHandlerKeepAliveClient::CmdRouteCmdToClientRelayCmd: received "
                                  L"command for unknown client ID %1%") %
                       targetClientId);
    CmdRouteCmdToClientNoRoute(inner, targetClientId);
}

void CProcessCommandHandlerKeepAliveClient::CmdPingRouter(const rdhelper::BCommand& command)
{
    CProcessCommandHandlerKeepAlive::CmdPingRouter(command);
    namespace Keys = rdclientbase::ClientSettingsKeys;
    const std::shared_ptr<rdhelper::ISettings> settings = MachineSettingsInstance.Get();
    if (settings && !settings->GetBool(Keys::kIs_Logged_In))
        settings->SetProperty(Keys::kIs_Logged_In, true, false, rdhelper::ChangedByLogic);
}

} // namespace rdnetwork
