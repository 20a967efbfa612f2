// The base of the UDP connection's packet-loss controls, the receiving half of its transmission
// control: it decides which received packet is delivered now and reads the partner's
// acknowledgements. It holds the flow control of the same pair between the transmission control's
// start and its shutdown; the UDP connection calls it on its strand.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "transport/IPacketLossControlAccess.h"

#include <memory>

namespace rdhelper {
class CCommand;
class CStrand;
} // namespace rdhelper

namespace rdasiolib {

class IUdpCmdBuffer;
class IFlowControlAccess;

class PacketLossControlBase : public IPacketLossControlAccess,
                              public std::enable_shared_from_this<PacketLossControlBase> {
public:
    using PacketBuffer = std::shared_ptr<IUdpCmdBuffer>;

    // `peer` names the connection in the summaries of the limiter for lines a partner can repeat.
    explicit PacketLossControlBase(rdhelper::CStrand* ownerStrand, rdhelper::LogRepeatLimiter::PeerName peer = {});
    ~PacketLossControlBase() override;
    PacketLossControlBase(const PacketLossControlBase&) = delete;
    PacketLossControlBase& operator=(const PacketLossControlBase&) = delete;

    virtual void Start() = 0;
    // Lets go of the flow control; its timers, where it has any, are stopped first.
    virtual void Stop();
    // The packet to deliver now, or none while it waits (or was dropped).
    virtual PacketBuffer Process(const PacketBuffer& received) = 0;
    // A held-back packet that has become deliverable, or none.
    virtual PacketBuffer GetNextDeliverable() = 0;
    // The partner's acknowledgement command (UDP control command type 111).
    virtual void HandleUdpAckPackets(const rdhelper::CCommand& command) = 0;
    // Control command type 115, which no control here understands: logged.
    virtual void HandleUdpAck2(const rdhelper::CCommand& command);

    void SetFlowControlAccess(const std::shared_ptr<IFlowControlAccess>& flowControl);
    const std::shared_ptr<IFlowControlAccess>& GetFlowControlAccess() const { return m_FlowControl; }
    // This loss control as its flow control reaches it; throws std::bad_weak_ptr unless shared.
    std::shared_ptr<IPacketLossControlAccess> GetAccess() { return shared_from_this(); }
    rdhelper::CStrand* GetStrand() const { return m_OwnerStrand; }
    // Shared with the receive caches, which may outlive this control.
    const std::shared_ptr<rdhelper::LogRepeatLimiter>& GetLogLimiter() const { return m_LogLimiter; }

private:
    std::shared_ptr<IFlowControlAccess> m_FlowControl;
    rdhelper::CStrand* m_OwnerStrand;
    std::shared_ptr<rdhelper::LogRepeatLimiter> m_LogLimiter;
};

} // namespace rdasiolib
