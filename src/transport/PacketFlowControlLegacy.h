// The flow control of a UDP connection whose transmission control has not been activated: no
// send cache, no packet numbers, sending never held back, acknowledgements and resend requests
// ignored. It pairs with PacketLossControlLegacy; activation replaces the pair as a whole.
#pragma once

#include "transport/PacketFlowControlBase.h"

namespace rdasiolib {

class PacketFlowControlLegacy : public PacketFlowControlBase {
public:
    explicit PacketFlowControlLegacy(rdhelper::CStrand* ownerStrand);
    ~PacketFlowControlLegacy() override;

    // No number: 0 with the no-number mark.
    UdpPacketNumber GetHighestSentSequence() override;
    void Acknowledge(const UdpPacketNumber& upTo) override;
    uint32_t GetSendCacheLimit() override;  // 0
    void OnAckPackets(const UdpPacketNumber& acknowledged, const AckDetail& detail) override;
    void Start() override;
    void OnSendPacket(const PacketBuffer& packet) override;
    // Always emits the send signal and answers true, also when no slot listens.
    bool TrySend() override;
    void AssignSequenceNumber(const PacketBuffer& packet) override;
    void HandleResendPackets(const rdhelper::CCommand& request) override;
    // A new, empty cache with limit 0 on every call.
    std::unique_ptr<CUDPSendCache> CopySendCache() override;
};

} // namespace rdasiolib
