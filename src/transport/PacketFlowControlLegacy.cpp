/*
 * Answers the flow-control calls without keeping any state of its own, so that the write loop runs
 * freely while transmission control is not active.
 */
#include "transport/PacketFlowControlLegacy.h"

#include "transport/UdpSendCache.h"

namespace rdasiolib {

PacketFlowControlLegacy::PacketFlowControlLegacy(rdhelper::CStrand* ownerStrand) : PacketFlowControlBase(ownerStrand)
{
}

PacketFlowControlLegacy::~PacketFlowControlLegacy() = default;

UdpPacketNumber PacketFlowControlLegacy::GetHighestSentNumber()
{
    return {0, true};
}

void PacketFlowControlLegacy::PacketsAcknowledged(const UdpPacketNumber&) {}

uint32_t PacketFlowControlLegacy::GetSendCacheCapacity()
{
    return 0;
}

void PacketFlowControlLegacy::OnAcknowledgement(const UdpPacketNumber&, const AckDetail&) {}

void PacketFlowControlLegacy::Start() {}

void PacketFlowControlLegacy::PacketSent(const PacketBuffer&) {}

bool PacketFlowControlLegacy::CanSend()
{
    // There is no cache that could fill, so no call is refused and the room-available signal is
    // not needed here.
    EmitSendNext();
    return true;
}

void PacketFlowControlLegacy::PreparePacket(const PacketBuffer&) {}

void PacketFlowControlLegacy::HandleResendPackets(const rdhelper::CCommand&) {}

std::unique_ptr<UdpSendCache> PacketFlowControlLegacy::TakeSendCache()
{
    // The caller gets a real cache object, not null.
    return std::make_unique<UdpSendCache>(0);
}

} // namespace rdasiolib
