// The loss control of a UDP connection whose transmission control has not been activated: every
// received packet is delivered as it came, nothing is held back, numbered or acknowledged. It
// pairs with PacketFlowControlLegacy; activation replaces the pair as a whole.
#pragma once

#include "transport/PacketLossControlBase.h"

namespace rdasiolib {

class PacketLossControlLegacy : public PacketLossControlBase {
public:
    explicit PacketLossControlLegacy(rdhelper::CStrand* ownerStrand);
    ~PacketLossControlLegacy() override;

    // No number: 0 with the no-number mark.
    UdpPacketNumber GetAckNumber() override;
    void Start() override;
    PacketBuffer Process(const PacketBuffer& received) override;
    PacketBuffer GetNextDeliverable() override;
    void HandleUdpAckPackets(const rdhelper::CCommand& command) override;
};

} // namespace rdasiolib
