#include "transport/PacketLossControlLegacy.h"

namespace rdasiolib {

PacketLossControlLegacy::PacketLossControlLegacy(rdhelper::CStrand* ownerStrand) : PacketLossControlBase(ownerStrand)
{
}

PacketLossControlLegacy::~PacketLossControlLegacy() = default;

UdpPacketNumber PacketLossControlLegacy::GetAckNumber()
{
    return {0, true};
}

void PacketLossControlLegacy::Start() {}

PacketLossControlBase::PacketBuffer PacketLossControlLegacy::Process(const PacketBuffer& received)
{
    return received;
}

PacketLossControlBase::PacketBuffer PacketLossControlLegacy::GetNextDeliverable()
{
    return nullptr;
}

void PacketLossControlLegacy::HandleUdpAckPackets(const rdhelper::CCommand&) {}

} // namespace rdasiolib
