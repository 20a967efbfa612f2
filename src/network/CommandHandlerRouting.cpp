#include "network/CommandHandlerRouting.h"

#include "core/ByteArrayTuple.h"
#include "core/CCommand.h"
#include "core/CException.h"
#include "core/CRCmdAck.h"
#include "core/LocalAddress.h"
#include "core/Logging.h"
#include "core/ParticipantIdentifier.h"
#include "core/TextConversion.h"
#include "ipc/CStrand.h"
#include "network/AcceptRequestConnect.h"
#include "network/CCommandReceiver.h"
#include "network/CCommandSender.h"
#include "network/CClientBandwidthEstimator.h"
#include "network/CProxyConfiguration.h"
#include "network/CarrierProducerContainerClient.h"
#include "network/DataCmdSender.h"
#include "network/IPCHandler.h"
#include "network/InstantSupportInfo.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/NetworkToConnectionProtocol.h"
#include "network/RDSessionInformation.h"
#include "network/SessionControl.h"
#include "session/ClientSettingsKeys.h"
#include "settings/ISettings.h"
#include "transport/Carrier.h"
#include "transport/HttpCarrier.h"
#include "transport/RemoteSession.h"

#include <boost/format.hpp>

#include <mutex>
#include <utility>

namespace rdnetwork {

namespace {

using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Warning;

constexpr int kMeetingConnectionMode = 9;

std::mutex g_FactoryLock;
CommandHandlerRouting::NegotiationFactory g_NegotiationFactory;

CommandHandlerRouting::NegotiationFactory NegotiationFactoryInUse()
{
    std::lock_guard held(g_FactoryLock);
    if (g_NegotiationFactory)
        return g_NegotiationFactory;
    return &EncryptionNegotiation::Create;
}

std::shared_ptr<rdhelper::ISettings> Settings() { return MachineSettingsInstance.Get(); }

bool IsProvider(const RDSessionInformation& session)
{
    return InstantSupportInfo(session).IsProvider();
}

} // namespace

CommandHandlerRouting::CommandHandlerRouting(RemoteSession& session) : IProcessCommandHandler(session) {}

CommandHandlerRouting::~CommandHandlerRouting() = default;

void CommandHandlerRouting::SetNegotiationFactory(NegotiationFactory factory)
{
    std::lock_guard held(g_FactoryLock);
    g_NegotiationFactory = std::move(factory);
}

uint64_t CommandHandlerRouting::SessionNumber() const
{
    return m_SessionInformation ? m_SessionInformation->RemoteSessionID : 0;
}

// Creating the transport session

std::unique_ptr<rdasiolib::IProcessCommandHandler> CommandHandlerRouting::MakeRoutingHandler(RemoteSession& transport)
{
    return std::make_unique<CommandHandlerRouting>(transport);
}

std::shared_ptr<rdasiolib::IConnection> CommandHandlerRouting::MakeConnection(ConnectionProtocol protocol,
                                                                              const HandlerFactory& handlerFactory,
                                                                              bool routed)
{
    rdasiolib::RemoteSessionHandlerFactories factories;
    factories.processCommandHandler = handlerFactory;
    factories.carrierProducerContainer =
        routed ? &CarrierProducerContainerClient::Create : &rdasiolib::CreateDefaultCarrierProducerContainer;
    std::shared_ptr<rdasiolib::IConnection> connection;
    try {
        connection = rdasiolib::IConnection::CreateConnection(protocol, RemoteSession::SessionType_RoutingSession, factories);
    } catch (const rdhelper::CException& e) {
        rdhelper::LogException(L"CommandHandlerRouting::MakeConnection()", e);
        return nullptr;
    }
    if (!connection || !connection->GetRemoteSession() || !HandlerOf(*connection->GetRemoteSession())) {
        RD_LOG(Error, boost::wformat(L"CommandHandlerRouting::MakeConnection(): no connection for protocol %1%") %
                          rdasiolib::ConnectionTables::GetProtocolName(protocol));
        if (connection)
            connection->Close(false);
        return nullptr;
    }
    return connection;
}

CommandHandlerRouting* CommandHandlerRouting::HandlerOf(RemoteSession& transport)
{
    return dynamic_cast<CommandHandlerRouting*>(transport.GetProcessCommandHandler());
}

void CommandHandlerRouting::Attach(const std::shared_ptr<RDSessionInformation>& session, RemoteSession& transport)
{
    session->RemoteSession = transport.shared_from_this();
    session->RemoteSessionID = transport.GetInstanceID();
    m_SessionInformation = session;
}

std::shared_ptr<rdasiolib::RemoteSession> CommandHandlerRouting::CreateActiveSession(const std::wstring& routerAddress,
                                                                          ConnectionProtocol protocol,
                                                                          const std::shared_ptr<RDSessionInformation>& session,
                                                                          ConnectCallback callback)
{
    const std::shared_ptr<CProxyConfiguration> proxies = ProxyConfigurationInstance.Get();
    if (!proxies) {
        RD_LOG(rdhelper::LogLevel::Critical, L"CommandHandlerRouting::CreateActiveSession: Rondelmark is offline");
        return nullptr;
    }
    const std::shared_ptr<rdasiolib::IConnection> connection = MakeConnection(protocol, &MakeRoutingHandler);
    if (!connection)
        return nullptr;
    const std::shared_ptr<RemoteSession> transport = connection->GetRemoteSession();
    CommandHandlerRouting* handler = HandlerOf(*transport);
    handler->Attach(session, *transport);
    handler->m_Active = true;
    handler->m_ConnectCallback = std::move(callback);

    if (rdhelper::GetLogLevel() <= Info) {
        const std::wstring partner = session->ConnectionMode == kMeetingConnectionMode
                                         ? session->MeetingBlock.Identifier.ToString()
                                         : std::to_wstring(session->DialledPartnerID);
        rdhelper::Log(boost::wformat(L"CommandHandlerRouting[%1%]::CreateActiveSession(): outgoing session to %2% via "
                                     L"%3%, protocol %4%") %
                          session->RemoteSessionID % partner % routerAddress %
                          rdasiolib::ConnectionTables::GetProtocolName(protocol),
                      Info);
    }
    // The router is always reached at the protocol's own port, whatever the address names.
    const std::string host = rdhelper::WStringToUtf8(rdhelper::GetHostPart(routerAddress));
    connection->Connect(
        host, rdasiolib::GetDefaultPort(protocol), proxies->GetCurrentProxyOptions(),
        [transport, handler](ConnectResult result) {
            transport->GetStrand().Dispatch([transport, handler, result] { handler->HandleConnectActive(result); });
        },
        rdasiolib::IConnection::ConnectTimeoutSeconds);
    return transport;
}

void CommandHandlerRouting::HandleConnectActive(ConnectResult result)
{
    HandleHttpFastResult(result);
    // Called once: the creator it holds need not live as long as the transport session.
    const ConnectCallback callback = std::exchange(m_ConnectCallback, nullptr);
    if (callback)
        callback(*this, result);
}

std::shared_ptr<rdasiolib::RemoteSession> CommandHandlerRouting::CreatePassiveSession(const rdhelper::tRequestConnect& request,
                                                                           ConnectionProtocol protocol,
                                                                           const std::shared_ptr<RDSessionInformation>& session)
{
    const std::shared_ptr<CProxyConfiguration> proxies = ProxyConfigurationInstance.Get();
    if (!proxies) {
        RD_LOG(rdhelper::LogLevel::Critical, L"CommandHandlerRouting::CreatePassiveSession: Rondelmark is offline");
        return nullptr;
    }
    const std::string routerAddress = request.RouterAddress();
    const std::shared_ptr<rdasiolib::IConnection> connection = MakeConnection(protocol, &MakeRoutingHandler);
    if (!connection)
        return nullptr;
    const std::shared_ptr<RemoteSession> transport = connection->GetRemoteSession();
    CommandHandlerRouting* handler = HandlerOf(*transport);
    handler->Attach(session, *transport);

    RD_LOG(Info, boost::wformat(L"CommandHandlerRouting[%1%]::CreatePassiveSession(): incoming session via %2%, "
                                L"protocol %3%") %
                     session->RemoteSessionID % rdhelper::Utf8ToWString(routerAddress) %
                     rdasiolib::ConnectionTables::GetProtocolName(protocol));
    connection->Connect(
        routerAddress, rdasiolib::GetDefaultPort(protocol), proxies->GetCurrentProxyOptions(),
        [transport, handler, request](ConnectResult result) {
            transport->GetStrand().Dispatch(
                [transport, handler, request, result] { handler->HandleConnectPassive(request, result, transport); });
        },
        rdasiolib::IConnection::ConnectTimeoutSeconds);
    return transport;
}

void CommandHandlerRouting::HandleConnectPassive(const rdhelper::tRequestConnect& request, ConnectResult result,
                                                 const std::shared_ptr<RemoteSession>& transport)
{
    HandleHttpFastResult(result);
    if (result != rdasiolib::ConnectResult_Connected) {
        RD_LOG(Error, boost::wformat(L"CommandHandlerRouting[%1%]::HandleConnectPassive(): connect failed!") %
                          SessionNumber());
        return;
    }
    SendIdentify();
    if (m_SessionInformation && m_SessionInformation->CCommandSenderMember)
        m_SessionInformation->CCommandSenderMember->Send(
            CCommand(rdhelper::CMD_CONNECTTOWAITINGTHREAD, request.bytes.data(), rdhelper::tRequestConnect::kSize), {},
            {}, CCommandSender::kSelectorActive);
    if (const std::shared_ptr<rdasiolib::Carrier> carrier = transport->GetCarrier(RemoteSession::kActiveCarrierSelector))
        carrier->StartReading();
}

void CommandHandlerRouting::HandleHttpFastResult(ConnectResult result)
{
    const auto settings = Settings();
    if (result != rdasiolib::ConnectResult_Connected || !settings ||
        settings->GetInt(MachineSettings::kConnectionProtocol) != int32_t(NetworkProtocol::HttpFast))
        return;
    const std::shared_ptr<rdasiolib::Carrier> carrier = GetRemoteSession().GetCarrierByIndex(RemoteSession::kRouterSlot);
    if (carrier && carrier->GetTransportKind() == rdasiolib::HttpCarrier::kTransportKindHttp &&
        (settings->GetInt(MachineSettings::kAllowedConnectionProtocols) & int32_t(NetworkProtocol::Http)) != 0) {
        RD_LOG(Warning, L"CommandHandlerRouting::HandleHttpFastResult: HTTPFast connection failed, fallback to HTTP");
        settings->SetProperty(MachineSettings::kConnectionProtocol, int32_t(NetworkProtocol::Http), false,
                              rdhelper::ChangedByLogic);
    }
}

void CommandHandlerRouting::SendIdentify()
{
    if (!m_SessionInformation || !m_SessionInformation->CCommandSenderMember)
        return;
    rdasiolib::IdentifyRecord record;
    rdasiolib::IdentifyRecord::Fill(record);
    record.clientId = m_SessionInformation->OwnID;
    const auto bytes = record.ToBytes();
    m_SessionInformation->CCommandSenderMember->Send(
        CCommand(rdhelper::CMD_IDENTIFY, bytes.data(), rdasiolib::IdentifyRecord::kSize), {}, {},
        CCommandSender::kSelectorActive);
}

// Commands of the session

bool CommandHandlerRouting::ToReceiver(const CCommand& command)
{
    return m_SessionInformation && m_SessionInformation->CCommandReceiverMember &&
           m_SessionInformation->CCommandReceiverMember->ReceiveCCommand(command);
}

void CommandHandlerRouting::ProcessGatewayCommand(const CCommand& command, CarrierType carrier, const Ack& ack)
{
    if (ToReceiver(command)) {
        if (ack)
            ack->SetResultCode(rdrcmd::AckResult_Success);
        return;
    }
    IProcessCommandHandler::ProcessGatewayCommand(command, carrier, ack);
}

void CommandHandlerRouting::ProcessRoutedData(const CCommand& command, CarrierType)
{
    switch (command.GetType()) {
    case rdhelper::CMD_UDP_FLUSHSENDBUFFER: return GetRemoteSession().ProcessFlushCommand(command);
    case rdhelper::CMD_UDPFLOWCONTROL: return GetRemoteSession().PostProducerCommand(command);
    default: ToReceiver(command); return;
    }
}

void CommandHandlerRouting::CmdDataStream(const CCommand& command) { ToReceiver(command); }

void CommandHandlerRouting::CmdDataDirected(const CCommand& command) { ToReceiver(command); }

void CommandHandlerRouting::CmdDisconnectSwitchToUDP(const CCommand&, CarrierType, const Ack&)
{
    GetRemoteSession().PostDisconnectSwitchedToUdp();
}

void CommandHandlerRouting::CmdRequestUdpToRouter(const CCommand& command, CarrierType carrier, const Ack&)
{
    // The link's records are the router's: on the partner's UDP carrier (or the link's own) they
    // would let the partner start a link or name where it goes.
    if (carrier != CarrierType::Router) {
        RD_LOG_LIMITED(GetLogLimiter(), L"CmdRequestUdpToRouter(): not on the router carrier", Warning,
                       boost::wformat(L"CommandHandlerRouting[%1%]::CmdRequestUdpToRouter(): dropped, it came on the "
                                      L"%2% carrier") %
                           SessionNumber() % rdhelper::CarrierTypeName(carrier));
        return;
    }
    GetRemoteSession().PostProducerCommand(command);
}

void CommandHandlerRouting::CmdPartnerReconnect(const CCommand& command, CarrierType, const Ack&)
{
    if (m_SessionInformation && m_SessionInformation->CCommandReceiverMember)
        m_SessionInformation->CCommandReceiverMember->CmdPartnerReconnect(command);
}

void CommandHandlerRouting::CmdCarrierSwitch(const CCommand& command, CarrierType, const Ack&)
{
    if (command.GetLength() < kCarrierSwitchMinSize) {
        RD_LOG_LIMITED(GetLogLimiter(), L"ProcessCarrierSwitch(): length < sizeof(tCarrierSwitch)", Error,
                       boost::wformat(L"CommandHandlerRouting[%1%]::ProcessCarrierSwitch(): length < "
                                      L"sizeof(tCarrierSwitch)") %
                           SessionNumber());
        return;
    }
    GetRemoteSession().ProcessCarrierSwitch(command.GetData(), command.GetLength());
}

void CommandHandlerRouting::CmdBandwidthTest(const CCommand& command, CarrierType carrier, const Ack&)
{
    const std::shared_ptr<rdasiolib::Carrier> found = GetRemoteSession().GetCarrierByIndex(static_cast<uint32_t>(carrier));
    if (!found) {
        RD_LOG_LIMITED(GetLogLimiter(), L"CmdBandwidthTest(): no carrier", Warning,
                       boost::wformat(L"CommandHandlerRouting[%1%]::CmdBandwidthTest(): no carrier %2%") %
                           SessionNumber() % rdhelper::CarrierTypeName(carrier));
        return;
    }
    const std::shared_ptr<RDSessionInformation> session = m_SessionInformation;
    found->SetupBandwidthEstimator(
        // Made with its two tests: an estimator without them refuses every probe and never measures.
        [session](const std::shared_ptr<rdasiolib::Carrier>& on, uint16_t packetSize,
                  uint16_t packetOverhead) -> std::unique_ptr<rdhelper::CBandwidthEstimator> {
            return CreateClientBandwidthEstimator(on, packetSize, packetOverhead, session);
        });
    found->ReceiveBandwidthPacket(command);
}

// The session's course

void CommandHandlerRouting::RemoteSessionEnded(const std::shared_ptr<rdasiolib::Carrier>&, bool)
{
    if (m_SessionInformation && m_SessionInformation->SessionControlMember)
        m_SessionInformation->SessionControlMember->ReportSessionEnd();
}

void CommandHandlerRouting::SendConnectionState(bool interrupted)
{
    IPCHandler* const ipc = m_SessionInformation ? m_SessionInformation->IPCHandlerMember.get() : nullptr;
    if (!ipc)
        return;
    if (interrupted)
        ipc->ReportConnectionInterrupted(rdhelper::ParticipantIdentifier());
    else
        ipc->ReportConnectionRestored(rdhelper::ParticipantIdentifier());
}

void CommandHandlerRouting::WaitingForReconnect() { SendConnectionState(true); }
void CommandHandlerRouting::ReconnectStarted() { SendConnectionState(true); }
void CommandHandlerRouting::ReconnectSucceeded() { SendConnectionState(false); }

void CommandHandlerRouting::ConnectionReattached(bool reattached)
{
    if (reattached)
        SendConnectionState(false);
}

void CommandHandlerRouting::ClientIdentified(const rdasiolib::IdentifyRecord& record) { IdentifyReceived(record); }

void CommandHandlerRouting::IdentifyReceived(const rdasiolib::IdentifyRecord& record)
{
    if (!m_SessionInformation)
        return;
    // The partner identifies once per transport session. A repeated identification, while the
    // negotiation runs or after it, would start another over the key in use (and ask the master
    // again) and rewrite the partner the session was set up with: it changes nothing.
    if (std::exchange(m_PartnerIdentified, true)) {
        RD_LOG_LIMITED(GetLogLimiter(), L"IdentifyReceived(): repeated", Error,
                       boost::wformat(L"CommandHandlerRouting[%1%]::IdentifyReceived(): repeated CMD_IDENTIFY "
                                      L"ignored") %
                           SessionNumber());
        return;
    }
    RDSessionInformation& session = *m_SessionInformation;
    session.PartnerProtocolVersion = record.version;
    session.PartnerID = record.clientId;
    session.PartnerCapabilities = record.flags;
    const bool provider = IsProvider(session);
    if (provider)
        m_Active = false;

    StartEncryptionNegotiation();

    if (provider) {
        if (session.SessionControlMember && !std::exchange(m_IncomingStarted, true)) {
            AccountAccessData access;
            rdhelper::ByteArrayTuple data;
            std::optional<uint32_t> preset;
            session.SessionControlMember->StartIncomingSession(access, data, preset);
        }
    }
}

void CommandHandlerRouting::RequestPartnerUdpCarrier()
{
    if (std::exchange(m_PartnerUdpRequested, true))
        return;
    const auto settings = Settings();
    if (m_Active && IsRouted() && settings && settings->GetBool(rdclientbase::ClientSettingsKeys::kUseUDP) &&
        GetRemoteSession().GetDirection() == RemoteSession::Dir_Outgoing &&
        !settings->GetBool(MachineSettings::kUsesCustomServer))
        GetRemoteSession().RequestCarrier(rdhelper::CarrierType::UdpToPartner, true);
}

void CommandHandlerRouting::StartEncryptionNegotiation()
{
    // The completion holds the transport session weakly: a negotiation that never reports must not
    // keep the session (and this handler) alive; one that reports after the session went is unheard.
    const std::weak_ptr<RemoteSession> weakTransport = GetRemoteSession().weak_from_this();
    if (weakTransport.expired() || !m_SessionInformation) {
        RD_LOG(Error, boost::wformat(L"CommandHandlerRouting[%1%]::StartEncryptionNegotiation(): the session is "
                                     L"going, no negotiation") %
                          SessionNumber());
        return;
    }
    const uint32_t version = 1 + ((m_SessionInformation->PartnerCapabilities & kCapabilityNegotiationV2) != 0 ? 1 : 0);
    const uint32_t role = m_Active ? kRoleInitiator : kRoleResponder;
    EncryptionNegotiation::Finished finished = [this, weakTransport](bool success) {
        if (const std::shared_ptr<RemoteSession> transport = weakTransport.lock())
            transport->GetStrand().Dispatch([this, transport, success] { NegotiationFinished(success, transport); });
    };
    const std::shared_ptr<EncryptionNegotiation> negotiation =
        NegotiationFactoryInUse()(version, m_SessionInformation, role, std::move(finished));
    // The previous one goes off the strand's current call: it may be the one reporting.
    if (std::shared_ptr<EncryptionNegotiation> previous = std::exchange(m_Negotiation, negotiation))
        GetStrand().Post([previous = std::move(previous)] {});
    if (negotiation && m_Active)
        negotiation->RequestEncryption();
}

void CommandHandlerRouting::NegotiationFinished(bool success, const std::shared_ptr<RemoteSession>& transport)
{
    // The negotiation may report from inside its own call: it is let go once that has returned.
    if (std::shared_ptr<EncryptionNegotiation> released = std::move(m_Negotiation))
        GetStrand().Post([released = std::move(released)] {});
    if (transport->IsRouterCarrierGone() || !m_SessionInformation)
        return;
    if (success) {
        if (m_SessionInformation->LegacyDataCmdSenderMember)
            m_SessionInformation->LegacyDataCmdSenderMember->SendAllData();
        // Only now: the negotiation's steps travel outside the data layer's acks and resends, so
        // one of them lost on a punched carrier would stall the login for good.
        RequestPartnerUdpCarrier();
    } else if (m_SessionInformation->SessionControlMember) {
        m_SessionInformation->SessionControlMember->EndSession(SessionControl::kReasonNegotiationFailed);
    }
}

} // namespace rdnetwork
