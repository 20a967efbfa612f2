// A UDP connection while a creator (hole punching, the router's UDP link) is still finding a
// working path for it: what the creator learns of the partner on the way (protocol version, the
// partner's flags, whether it takes a carrier switch) and the operations the creator runs on the
// connection before a carrier exists. The creator's result hands the connection to the carrier
// producer through TakeConnection.
#pragma once

#include "transport/UdpFirewallConsideration.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace rdhelper {
class CCommand;
class CStrand;
} // namespace rdhelper

namespace boost::asio::ip {
class udp;
template <typename InternetProtocol>
class basic_endpoint;
} // namespace boost::asio::ip

namespace rdasiolib {

class CUdpConnection;
class IConnection;
class IUdpCmdBuffer;
class IUdpSocket;
using UdpEndpoint = boost::asio::ip::basic_endpoint<boost::asio::ip::udp>;

// What setting a UDP connection up needs of it.
class IUdpConnectionSetup {
public:
    virtual ~IUdpConnectionSetup() = default;

    // The connection a carrier is built for.
    virtual std::shared_ptr<IConnection> GetConnection() = 0;
    virtual rdhelper::CStrand& GetStrand() = 0;
    virtual uint64_t GetConnectionId() const = 0;
    virtual bool HasCarrier() const = 0;
    virtual void Close(bool graceful) = 0;
    // A legacy connection numbers and acknowledges nothing and runs no heartbeat.
    virtual void SetLegacy(bool legacy) = 0;
    virtual bool IsLegacy() const = 0;
    // The partner runs packet-loss control: the connection switches to the numbered datagrams.
    virtual void ActivateUdpTransmissionControl() = 0;
    virtual void RaiseMaxPayload(uint16_t maxPayload) = 0;
    virtual void SetFirewallConsideration(std::shared_ptr<UdpFirewallConsideration> consideration) = 0;
    virtual std::shared_ptr<UdpFirewallConsideration> GetFirewallConsideration() const = 0;
    // From now on the connection sends to this endpoint and takes datagrams from it alone.
    virtual void AdoptPartnerEndpoint(uint32_t ipv4, uint16_t port) = 0;

    // What the creators' state machines send and receive with; a stand-in without a socket has
    // none of it.
    virtual IUdpSocket* GetUdpSocket() { return nullptr; }
    virtual std::shared_ptr<IUdpCmdBuffer> MakeDatagram(const rdhelper::CCommand&) { return nullptr; }
    virtual std::shared_ptr<IUdpCmdBuffer> NewReceiveBuffer() { return nullptr; }
    // A datagram the creator received enters the connection's own receive path.
    virtual void DeliverReceived(const std::shared_ptr<IUdpCmdBuffer>&, std::size_t, const UdpEndpoint&) {}
    // The number this side writes into its datagrams, and the one it expects on the partner's.
    virtual uint16_t GetLocalTag() const { return 0; }
    virtual void SetPartnerTag(uint16_t) {}
};

// The setup operations of a real UDP connection.
std::shared_ptr<IUdpConnectionSetup> MakeUdpConnectionSetup(std::shared_ptr<CUdpConnection> connection);

class EmergingUdpConnection : public std::enable_shared_from_this<EmergingUdpConnection> {
public:
    using CommandSender = std::function<void(const rdhelper::CCommand&)>;
    struct PartnerEndpoint {
        uint32_t ipv4 = 0;
        uint16_t port = 0;
    };

    static constexpr uint16_t kMinMaxPayload = 448;
    static constexpr uint16_t kMaxMaxPayload = 1008;
    // Bits of the partner's flag word.
    static constexpr uint32_t kFlagCarrierSwitch = 0x200;
    static constexpr uint32_t kFlagSecond = 0x400;
    static constexpr uint32_t kFlagLossControl = 0x800;
    static constexpr uint32_t kFlagDetach = 0x8000;

    // Installs a plain firewall consideration in the connection.
    EmergingUdpConnection(std::shared_ptr<IUdpConnectionSetup> connection, CommandSender commandSender);
    virtual ~EmergingUdpConnection();
    EmergingUdpConnection(const EmergingUdpConnection&) = delete;
    EmergingUdpConnection& operator=(const EmergingUdpConnection&) = delete;

    rdhelper::CStrand& GetStrand() { return m_Connection->GetStrand(); }
    // Low 32 bits of the connection ID.
    uint32_t GetConnectionId() const { return uint32_t(m_Connection->GetConnectionId()); }
    // Through the creator's command sender, with no handlers; nothing without one.
    void SendCommand(const rdhelper::CCommand& command) const;
    // Clamped to 448..1008.
    void SetMaxPayload(uint32_t maxPayload);

    void SetProtocolVersion(uint8_t version) { m_ProtocolVersion = version; }
    uint8_t GetProtocolVersion() const { return m_ProtocolVersion; }
    // The partner's connection identifier, as its flows carry it.
    void SetPeerValue(int32_t value) { m_PeerValue = value; }
    int32_t GetPeerValue() const { return m_PeerValue; }
    // The partner's flag word of the handshake.
    void ApplyPartnerFlags(uint32_t flags);
    void SetSupportsCarrierSwitch(bool supports) { m_SupportsCarrierSwitch = supports; }
    bool SupportsCarrierSwitch() const { return m_SupportsCarrierSwitch; }
    bool HasSecondPartnerFlag() const { return m_SecondPartnerFlag; }
    int32_t GetReservedZero() const { return 0; }
    void DetachPassiveCarrier(uint32_t flags);
    int32_t GetDetachValue() const { return m_DetachValue; }

    // The socket, the datagrams and the receive path, for the creators' state machines (on the
    // connection's strand).
    IUdpSocket* GetSocket() { return m_Connection->GetUdpSocket(); }
    std::shared_ptr<IUdpCmdBuffer> MakeDatagram(const rdhelper::CCommand& command) { return m_Connection->MakeDatagram(command); }
    std::shared_ptr<IUdpCmdBuffer> NewReceiveBuffer() { return m_Connection->NewReceiveBuffer(); }
    void DeliverReceived(const std::shared_ptr<IUdpCmdBuffer>& buffer, std::size_t bytes, const UdpEndpoint& sender)
    {
        m_Connection->DeliverReceived(buffer, bytes, sender);
    }
    uint16_t GetOutgoingConnectionNumber() const { return m_Connection->GetLocalTag(); }
    void SetExpectedConnectionNumber(uint16_t number) { m_Connection->SetPartnerTag(number); }

    void StartFirewallConsideration();
    void SetFirewallConsideration(std::shared_ptr<UdpFirewallConsideration> consideration);
    // On the connection's strand: a connection no carrier took is closed.
    void CloseIfNoCarrier();
    // Where the working path's datagrams come from, as the creator found it.
    void SetPartnerEndpoint(PartnerEndpoint endpoint) { m_PartnerEndpoint = endpoint; }
    std::optional<PartnerEndpoint> GetPartnerEndpoint() const { return m_PartnerEndpoint; }
    // Marks the connection legacy when the partner takes no carrier switch, pins it to the
    // partner's endpoint when one is known, and hands it on.
    std::shared_ptr<IUdpConnectionSetup> TakeConnection();

private:
    const std::shared_ptr<IUdpConnectionSetup> m_Connection;
    const CommandSender m_CommandSender;
    uint8_t m_ProtocolVersion = 0;
    bool m_SupportsCarrierSwitch = false;
    bool m_SecondPartnerFlag = false;
    int32_t m_PeerValue = 0;
    int32_t m_DetachValue = 1;
    std::optional<PartnerEndpoint> m_PartnerEndpoint;
};

} // namespace rdasiolib
