// The carrier of a remote session over one UDP connection, beside its router carrier: each
// command becomes one datagram of the connection, whose transmission control numbers, caches and
// resends, so the carrier keeps no send cache of its own. It routes the UDP control commands it
// receives to its connection, watches the path with a heartbeat while it is active and, when the
// heartbeat is lost, has the session switch back to its router carrier and closes the
// connection. Built by CarrierFactory::CreateUdpCarrier; its work runs on the session's strand.
#pragma once

#include "transport/Carrier.h"
#include "transport/UdpCarrierDeactivationState.h"

#include <cstdint>
#include <deque>
#include <memory>

namespace rdasiolib {

class CUdpConnection;
class Heartbeat;
class IUdpCmdBuffer;
class UdpCmdBufferFactory;

class UdpCarrier : public Carrier {
public:
    // What the carrier flags and the deactivation state record of a UDP carrier.
    static constexpr uint32_t kCarrierFlags = 3;
    static constexpr uint16_t kCapacityTestPacketSize = 1008;
    static constexpr uint16_t kCapacityTestOverhead = 16;

    // Type is UdpToPartner or UdpToRouter.
    UdpCarrier(const std::shared_ptr<RemoteSession>& session, rdhelper::CStrand& strand, rdhelper::CarrierType type);
    ~UdpCarrier() override;

    // A ready buffer cannot pass the carrier's own queue.
    bool WriteCommandBuffer(const std::shared_ptr<ICmdBuffer>&, Handler) override { return false; }
    CarrierType GetType() const override { return Type_Udp; }
    uint32_t GetTransportKind() const override { return kCarrierFlags; }
    // The connection reads by itself.
    void StartReading() override {}
    bool CanReconnect() override { return false; }
    rdhelper::CarrierType GetCarrierKind() const override { return m_CarrierType; }
    SendState GetSendState() const override { return {}; }
    // Starts the heartbeat, unless the partner is a legacy one.
    bool Activate() override;
    // The connection's maximum payload, 0 without one.
    uint16_t GetPacketSize() const override;

    void SetCommandBufferFactory(std::shared_ptr<UdpCmdBufferFactory> factory) { m_Factory = std::move(factory); }
    const std::shared_ptr<Heartbeat>& GetHeartbeat() const { return m_Heartbeat; }
    void StopHeartbeat();
    // The heartbeat's two callbacks: one goes out through the connection, the loss is handled on
    // the strand. Both hold the carrier weakly.
    void LinkHeartbeat();
    void SetDeactivationValue(uint32_t value) { m_DeactivationValue = value; }
    uint32_t GetDeactivationValue() const { return m_DeactivationValue; }
    // Not graceful; logged without a connection.
    void CloseUdpConnection();
    std::shared_ptr<CUdpConnection> GetUdpConnection() const;
    // Reads the partner's flush with the connection's receive position, collecting nothing.
    void CaptureReceiptState(DeactivationCompletion completion) override;

protected:
    void OnEndCarrier() override;
    void SetQueuedHandlers(Handler completion, Handler ackHandler) override;
    bool QueueCommand(const rdhelper::CCommand& command, Handler completion, Handler ackHandler, bool front) override;
    // Numbering and acknowledgement are the connection's.
    void HandleAckNumber(uint32_t, uint32_t, uint16_t) override {}
    void SendCompleteQueue(bool single) override;
    void ApplyHeaderMarks(rdhelper::CCommand& command, const rdhelper::CCommandHeader& header,
                          const ICmdBuffer& buffer) override;
    void ProcessCommand(rdhelper::CCommand& command, const rdhelper::CCommandHeader& header) override;
    std::shared_ptr<CarrierDeactivationState> CreateCarrierDeactivationState() override;
    // Collects what the partner has not acknowledged on the connection's strand, then completes.
    void FillOwnCarrierDeactivationState(const std::shared_ptr<CarrierDeactivationState>& state,
                                         DeactivationCompletion completion,
                                         const std::shared_ptr<IConnection>& connection) override;
    void ReceiveCCommandInternal(const boost::system::error_code& error) override;
    bool SupportsEndSession() const override { return false; }
    void AbortSendQueues() override;
    bool IsSendQueueEmpty() const override { return m_Pending.empty(); }
    uint16_t GetEstimatorPacketSize() const override { return kCapacityTestPacketSize; }
    uint16_t GetEstimatorPacketCount() const override { return kCapacityTestOverhead; }

private:
    using Buffers = std::deque<std::shared_ptr<IUdpCmdBuffer>>;

    void HandleWrite(const boost::system::error_code& error);
    // Completes the batch the connection wrote and books its bytes.
    void CompleteInFlight(const boost::system::error_code& error);
    void OnHeartbeatLost();

    std::shared_ptr<UdpCmdBufferFactory> m_Factory;
    const rdhelper::CarrierType m_CarrierType;
    const std::shared_ptr<Heartbeat> m_Heartbeat;
    // Queued and not yet handed to the connection; then the batch the connection writes.
    Buffers m_Pending;
    Buffers m_InFlight;
    uint32_t m_DeactivationValue = 0;
    const std::shared_ptr<UdpCarrierDeactivationState::Receipt> m_Receipt =
        std::make_shared<UdpCarrierDeactivationState::Receipt>();
};

} // namespace rdasiolib
