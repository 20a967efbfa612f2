#include "transport/EmergingUdpConnection.h"

#include "core/CCommand.h"
#include "core/Logging.h"
#include "ipc/CStrand.h"
#include "transport/CUdpConnection.h"
#include "transport/UdpCmdBufferFactory.h"

#include <algorithm>
#include <utility>

namespace rdasiolib {

namespace {

class UdpConnectionSetup : public IUdpConnectionSetup {
public:
    explicit UdpConnectionSetup(std::shared_ptr<CUdpConnection> connection) : m_Connection(std::move(connection)) {}

    std::shared_ptr<IConnection> GetConnection() override { return m_Connection; }
    rdhelper::CStrand& GetStrand() override { return m_Connection->GetStrand(); }
    uint64_t GetConnectionId() const override { return m_Connection->GetConnectionId(); }
    bool HasCarrier() const override { return m_Connection->GetCarrier() != nullptr; }
    void Close(bool graceful) override { m_Connection->Close(graceful); }
    void SetLegacy(bool legacy) override { m_Connection->SetLegacy(legacy); }
    bool IsLegacy() const override { return m_Connection->IsLegacy(); }
    void ActivateUdpTransmissionControl() override { m_Connection->ActivateUdpTransmissionControl(); }
    void RaiseMaxPayload(uint16_t maxPayload) override { m_Connection->RaiseMaxPayload(maxPayload); }
    void SetFirewallConsideration(std::shared_ptr<UdpFirewallConsideration> consideration) override
    {
        m_Connection->SetFirewallConsideration(std::move(consideration));
    }
    std::shared_ptr<UdpFirewallConsideration> GetFirewallConsideration() const override
    {
        return m_Connection->GetFirewallConsideration();
    }
    // On the connection's strand, where the receive path reads the endpoint; queued there before
    // the transmission control a carrier starts, so nothing reaches it unpinned.
    void AdoptPartnerEndpoint(uint32_t ipv4, uint16_t port) override
    {
        m_Connection->GetStrand().Dispatch([connection = m_Connection, ipv4, port] {
            connection->GetUdpSocket().GetRemoteEndpoint() = {boost::asio::ip::address_v4(ipv4), port};
            connection->AdoptSocketEndpoint();
        });
    }

    IUdpSocket* GetUdpSocket() override { return &m_Connection->GetUdpSocket(); }
    std::shared_ptr<IUdpCmdBuffer> MakeDatagram(const rdhelper::CCommand& command) override
    {
        return m_Connection->GetCommandBufferFactory()->GetBufferForCommand(command);
    }
    std::shared_ptr<IUdpCmdBuffer> NewReceiveBuffer() override
    {
        return m_Connection->GetCommandBufferFactory()->GetReceiveBuffer();
    }
    void DeliverReceived(const std::shared_ptr<IUdpCmdBuffer>& buffer, std::size_t bytes,
                         const UdpEndpoint& sender) override
    {
        m_Connection->DeliverReceived(buffer, bytes, sender);
    }
    uint16_t GetLocalTag() const override { return m_Connection->GetLocalTag(); }
    void SetPartnerTag(uint16_t tag) override { m_Connection->SetPartnerTag(tag); }

private:
    const std::shared_ptr<CUdpConnection> m_Connection;
};

} // namespace

std::shared_ptr<IUdpConnectionSetup> MakeUdpConnectionSetup(std::shared_ptr<CUdpConnection> connection)
{
    return std::make_shared<UdpConnectionSetup>(std::move(connection));
}

EmergingUdpConnection::EmergingUdpConnection(std::shared_ptr<IUdpConnectionSetup> connection,
                                             CommandSender commandSender)
    : m_Connection(std::move(connection)), m_CommandSender(std::move(commandSender))
{
    m_Connection->SetFirewallConsideration(std::make_shared<UdpFirewallConsideration>());
}

EmergingUdpConnection::~EmergingUdpConnection() = default;

void EmergingUdpConnection::SendCommand(const rdhelper::CCommand& command) const
{
    if (m_CommandSender)
        m_CommandSender(command);
}

void EmergingUdpConnection::SetMaxPayload(uint32_t maxPayload)
{
    m_Connection->RaiseMaxPayload(uint16_t(std::clamp<uint32_t>(maxPayload, kMinMaxPayload, kMaxMaxPayload)));
}

void EmergingUdpConnection::ApplyPartnerFlags(uint32_t flags)
{
    m_SupportsCarrierSwitch = (flags & kFlagCarrierSwitch) != 0;
    m_SecondPartnerFlag = (flags & kFlagSecond) != 0;
    if (flags & kFlagLossControl)
        m_Connection->ActivateUdpTransmissionControl();
}

void EmergingUdpConnection::DetachPassiveCarrier(uint32_t flags)
{
    if ((flags & kFlagDetach) == 0)
        return;
    m_DetachValue = (flags >> 1) & 1;
    if ((flags & 1) == 0) {
        RD_LOG(rdhelper::LogLevel::Warning, L"HolePunchingConnection.DetachPassiveCarrier");
        m_SupportsCarrierSwitch = false;
    }
}

void EmergingUdpConnection::StartFirewallConsideration()
{
    if (const std::shared_ptr<UdpFirewallConsideration> consideration = m_Connection->GetFirewallConsideration())
        consideration->Start();
}

void EmergingUdpConnection::SetFirewallConsideration(std::shared_ptr<UdpFirewallConsideration> consideration)
{
    m_Connection->SetFirewallConsideration(std::move(consideration));
}

void EmergingUdpConnection::CloseIfNoCarrier()
{
    m_Connection->GetStrand().Post([connection = m_Connection] {
        if (!connection->HasCarrier())
            connection->Close(false);
    });
}

std::shared_ptr<IUdpConnectionSetup> EmergingUdpConnection::TakeConnection()
{
    m_Connection->SetLegacy(!m_SupportsCarrierSwitch);
    if (m_PartnerEndpoint)
        m_Connection->AdoptPartnerEndpoint(m_PartnerEndpoint->ipv4, m_PartnerEndpoint->port);
    return m_Connection;
}

} // namespace rdasiolib
