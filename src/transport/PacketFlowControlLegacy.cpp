#include "transport/PacketFlowControlLegacy.h"

#include "transport/CUDPSendCache.h"

namespace rdasiolib {

PacketFlowControlLegacy::PacketFlowControlLegacy(rdhelper::CStrand* strand) : PacketFlowControlBase(strand) {}

PacketFlowControlLegacy::~PacketFlowControlLegacy() = default;

UdpPacketNumber PacketFlowControlLegacy::GetHighestSentPacketNumber()
{
    return {0, true};
}

void PacketFlowControlLegacy::HandlePacketsAcknowledged(const UdpPacketNumber&) {}

uint32_t PacketFlowControlLegacy::GetSendCacheLimit()
{
    return 0;
}

void PacketFlowControlLegacy::HandleAcknowledgementDetail(const UdpPacketNumber&, const AcknowledgementDetail&) {}

void PacketFlowControlLegacy::Start() {}

void PacketFlowControlLegacy::HandleSendingPacket(const PacketBuffer&) {}

bool PacketFlowControlLegacy::TrySendNext()
{
    SignalWritePacket();
    return true;
}

void PacketFlowControlLegacy::PreparePacket(const PacketBuffer&) {}

void PacketFlowControlLegacy::HandleResendPackets(const rdhelper::CCommand&) {}

std::unique_ptr<CUDPSendCache> PacketFlowControlLegacy::CopySendCache()
{
    return std::make_unique<CUDPSendCache>(0);
}

} // namespace rdasiolib
