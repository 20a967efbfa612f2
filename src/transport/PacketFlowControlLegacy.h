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
    UdpPacketNumber GetHighestSentNumber() override;
    void PacketsAcknowledged(const UdpPacketNumber& upTo) override;
    uint32_t GetSendCacheCapacity() override;  // 0
    void OnAcknowledgement(const UdpPacketNumber& acknowledged, const AckDetail& detail) override;
    void Start() override;
    void PacketSent(const PacketBuffer& packet) override;
    // Always emits the send-next signal and answers true, also when no slot listens.
    bool CanSend() override;
    void PreparePacket(const PacketBuffer& packet) override;
    void HandleResendPackets(const rdhelper::CCommand& request) override;
    // A new, empty cache with limit 0 on every call.
    std::unique_ptr<UdpSendCache> TakeSendCache() override;
};

} // namespace rdasiolib
