// The base of the UDP connection's packet-loss controls, the receiving half of its transmission
// control: it decides which received packet is delivered now and reads the partner's
// acknowledgements. It holds the flow control of the same pair between the transmission control's
// start and its shutdown; the UDP connection calls it on its strand.
#pragma once

#include "transport/IPacketLossControlAccess.h"

#include <memory>

namespace rdhelper {
class CCommand;
class CStrand;
} // namespace rdhelper

namespace rdasiolib {

class IUdpCmdBuffer;
class PacketFlowControlBase;

class PacketLossControlBase : public IPacketLossControlAccess,
                              public std::enable_shared_from_this<PacketLossControlBase> {
public:
    using PacketBuffer = std::shared_ptr<IUdpCmdBuffer>;

    explicit PacketLossControlBase(rdhelper::CStrand* ownerStrand);
    ~PacketLossControlBase() override;
    PacketLossControlBase(const PacketLossControlBase&) = delete;
    PacketLossControlBase& operator=(const PacketLossControlBase&) = delete;

    virtual void Start() = 0;
    // Lets go of the flow control.
    virtual void Shutdown();
    // The packet to deliver now, or none while it waits (or was dropped).
    virtual PacketBuffer Process(const PacketBuffer& received) = 0;
    // A held-back packet that has become deliverable, or none.
    virtual PacketBuffer GetNextDeliverable() = 0;
    // The partner's acknowledgement command (UDP control command type 111).
    virtual void HandleUdpAckPackets(const rdhelper::CCommand& command) = 0;
    // Control command type 115, which no control here understands: logged.
    virtual void HandleUdpAck2(const rdhelper::CCommand& command);

    void SetFlowControl(const std::shared_ptr<PacketFlowControlBase>& flowControl);
    const std::shared_ptr<PacketFlowControlBase>& GetFlowControl() const { return m_FlowControl; }
    rdhelper::CStrand* GetStrand() const { return m_OwnerStrand; }

private:
    std::shared_ptr<PacketFlowControlBase> m_FlowControl;
    rdhelper::CStrand* m_OwnerStrand;
};

} // namespace rdasiolib
