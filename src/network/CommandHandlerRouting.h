// The process-command handler of a routed session's transport session: it connects the session's
// record to a router as the active or the passive side, hands the session's commands to the
// record's command receiver, takes the partner's identification and starts the encryption
// negotiation; once that succeeds the data queued for the partner goes out.
#pragma once

#include "network/EncryptionNegotiation.h"
#include "transport/ConnectionTables.h"
#include "transport/IConnection.h"
#include "transport/IProcessCommandHandler.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rdhelper {
struct tRequestConnect;
}

namespace rdnetwork {

class RDSessionInformation;

class CommandHandlerRouting : public rdasiolib::IProcessCommandHandler {
public:
    using ConnectionProtocol = rdasiolib::ConnectionTables::ConnectionProtocol;
    using ConnectResult = rdasiolib::ConnectResult;
    using RemoteSession = rdasiolib::RemoteSession;
    // The creator's completion of an active session.
    using ConnectCallback = std::function<void(CommandHandlerRouting&, ConnectResult)>;
    using NegotiationFactory = std::function<std::shared_ptr<EncryptionNegotiation>(
        uint32_t version, const std::shared_ptr<RDSessionInformation>& session, uint32_t role,
        EncryptionNegotiation::Finished finished)>;

    // A carrier-switch command shorter than its record is dropped.
    static constexpr uint32_t kCarrierSwitchMinSize = rdasiolib::tCarrierSwitch::kSize;
    // The partner's capability bit that selects the second negotiation.
    static constexpr uint32_t kCapabilityNegotiationV2 = 1u << 16;
    static constexpr uint32_t kRoleInitiator = 1;
    static constexpr uint32_t kRoleResponder = 2;

    explicit CommandHandlerRouting(RemoteSession& session);
    ~CommandHandlerRouting() override;

    // Every one of these with a record and a protocol; empty (logged) while the network side is
    // offline or the protocol makes no connection. The record gets the transport session.
    static std::shared_ptr<RemoteSession> CreateActiveSession(const std::wstring& routerAddress,
                                                              ConnectionProtocol protocol,
                                                              const std::shared_ptr<RDSessionInformation>& session,
                                                              ConnectCallback callback);
    static std::shared_ptr<RemoteSession> CreatePassiveSession(const rdhelper::tRequestConnect& request,
                                                               ConnectionProtocol protocol,
                                                               const std::shared_ptr<RDSessionInformation>& session);
    // An HTTPFast connection that came up as plain HTTP makes later connections plain HTTP.
    void HandleHttpFastResult(ConnectResult result);
    // The own identification, with the record's own ID, on the active carrier.
    void SendIdentify();

    const std::shared_ptr<RDSessionInformation>& GetSessionInformation() const { return m_SessionInformation; }
    bool IsActive() const { return m_Active; }
    bool IsNegotiating() const { return m_Negotiation != nullptr; }

    // Replaces the making of negotiations (tests); empty restores EncryptionNegotiation::Create.
    static void SetNegotiationFactory(NegotiationFactory factory);

    void ProcessGatewayCommand(const CCommand& command, CarrierType carrier, const Ack& ack) override;
    void ProcessRoutedData(const CCommand& command, CarrierType carrier) override;
    void CmdDataStream(const CCommand& command) override;
    void CmdDataDirected(const CCommand& command) override;
    void RemoteSessionEnded(const std::shared_ptr<rdasiolib::Carrier>& carrier, bool endFlag) override;
    // The connection to the partner is interrupted or back, as the carriers tell it.
    void WaitingForReconnect() override;
    void ReconnectStarted() override;
    void ReconnectSucceeded() override;
    void ConnectionReattached(bool reattached) override;
    void ClientIdentified(const rdasiolib::IdentifyRecord& record) override;
    void CmdDisconnectSwitchToUDP(const CCommand& command, CarrierType carrier, const Ack& ack) override;
    void CmdCarrierSwitch(const CCommand& command, CarrierType carrier, const Ack& ack) override;
    void CmdPartnerReconnect(const CCommand& command, CarrierType carrier, const Ack& ack) override;
    void CmdBandwidthTest(const CCommand& command, CarrierType carrier, const Ack& ack) override;
    void CmdRequestUdpToRouter(const CCommand& command, CarrierType carrier, const Ack& ack) override;

    // Version by the partner's capabilities, role by the side; only the active side starts it.
    virtual void StartEncryptionNegotiation();
    // On the strand, once the partner's login on this side succeeded.
    virtual void LoginSucceeded() {}
    // The session runs through a router, so a UDP path to the partner may be punched beside it.
    virtual bool IsRouted() const { return true; }

protected:
    using HandlerFactory = std::function<std::unique_ptr<rdasiolib::IProcessCommandHandler>(RemoteSession&)>;

    // The connection and its transport session with the factory's handler; empty when none was made.
    // Without a router (LAN) the session makes no further carriers.
    static std::shared_ptr<rdasiolib::IConnection> MakeConnection(ConnectionProtocol protocol,
                                                                  const HandlerFactory& handlerFactory,
                                                                  bool routed = true);
    static CommandHandlerRouting* HandlerOf(RemoteSession& transport);
    void Attach(const std::shared_ptr<RDSessionInformation>& session, RemoteSession& transport);
    void HandleConnectActive(ConnectResult result);
    void IdentifyReceived(const rdasiolib::IdentifyRecord& record);
    void NegotiationFinished(bool success, const std::shared_ptr<RemoteSession>& transport);
    // The active side of an outgoing routed session asks once for the punched carrier to the partner.
    void RequestPartnerUdpCarrier();
    // The record's ID in the log prefixes; 0 without a record.
    uint64_t SessionNumber() const;
    void SendConnectionState(bool interrupted);
    // Hands the command to the record's command receiver; false without one or when not taken.
    bool ToReceiver(const CCommand& command);

    std::shared_ptr<RDSessionInformation> m_SessionInformation;
    std::shared_ptr<EncryptionNegotiation> m_Negotiation;
    ConnectCallback m_ConnectCallback;
    bool m_Active = false;
    // The partner's identification has been taken; later ones are ignored.
    bool m_PartnerIdentified = false;
    // The provider side's incoming session was started.
    bool m_IncomingStarted = false;
    bool m_PartnerUdpRequested = false;

private:
    static std::unique_ptr<rdasiolib::IProcessCommandHandler> MakeRoutingHandler(RemoteSession& transport);
    void HandleConnectPassive(const rdhelper::tRequestConnect& request, ConnectResult result,
                              const std::shared_ptr<RemoteSession>& transport);
};

} // namespace rdnetwork
