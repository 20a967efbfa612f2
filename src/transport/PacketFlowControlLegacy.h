// The flow control of a UDP connection whose partner has not switched on the transmission
// control: no send cache, no packet numbers, sending never held back, acknowledgements and resend
// requests ignored. The connection keeps it until the hole-punching handshake reports the
// partner's transmission-control bit, if ever.
#pragma once

#include "transport/PacketFlowControlBase.h"

namespace rdasiolib {

class PacketFlowControlLegacy : public PacketFlowControlBase {
public:
    explicit PacketFlowControlLegacy(rdhelper::CStrand* strand);
    ~PacketFlowControlLegacy() override;

    // No number: number 0 with the no-number mark.
    UdpPacketNumber GetHighestSentPacketNumber() override;
    void HandlePacketsAcknowledged(const UdpPacketNumber& upTo) override;
    uint32_t GetSendCacheLimit() override;  // 0
    void HandleAcknowledgementDetail(const UdpPacketNumber& acknowledged, const AcknowledgementDetail& detail) override;
    void Start() override;
    void HandleSendingPacket(const PacketBuffer& packet) override;
    // Always asks for the write and answers true.
    bool TrySendNext() override;
    void PreparePacket(const PacketBuffer& packet) override;
    void HandleResendPackets(const rdhelper::CCommand& request) override;
    // A new, empty cache with limit 0.
    std::unique_ptr<CUDPSendCache> CopySendCache() override;
};

} // namespace rdasiolib
