#include "transport/PacketFlowControlLegacy.h"

#include "transport/CUDPSendCache.h"

namespace rdasiolib {

PacketFlowControlLegacy::PacketFlowControlLegacy(rdhelper::CStrand* ownerStrand) : PacketFlowControlBase(ownerStrand)
{
}

PacketFlowControlLegacy::~PacketFlowControlLegacy() = default;

UdpPacketNumber PacketFlowControlLegacy::GetHighestSentSequence()
{
    return {0, true};
}

void PacketFlowControlLegacy::Acknowledge(const UdpPacketNumber&) {}

uint32_t PacketFlowControlLegacy::GetSendCacheLimit()
{
    return 0;
}

void PacketFlowControlLegacy::OnAckPackets(const UdpPacketNumber&, const AckDetail&) {}

void PacketFlowControlLegacy::Start() {}

void PacketFlowControlLegacy::OnSendPacket(const PacketBuffer&) {}

bool PacketFlowControlLegacy::TrySend()
{
    EmitSendSignal();
    return true;
}

void PacketFlowControlLegacy::AssignSequenceNumber(const PacketBuffer&) {}

void PacketFlowControlLegacy::HandleResendPackets(const rdhelper::CCommand&) {}

std::unique_ptr<CUDPSendCache> PacketFlowControlLegacy::CopySendCache()
{
    return std::make_unique<CUDPSendCache>(0);
}

} // namespace rdasiolib
