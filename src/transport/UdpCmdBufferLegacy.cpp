#include "transport/UdpCmdBufferLegacy.h"

#include "core/CCommand.h"
#include "core/LittleEndian.h"

namespace rdasiolib {

UdpCmdBufferLegacy::UdpCmdBufferLegacy() : UdpCmdBuffer(kLargeCapacity) {}

UdpCmdBufferLegacy::UdpCmdBufferLegacy(const rdhelper::CCommand& command)
    : UdpCmdBuffer(CapacityClassFor(command.GetV1FrameSize()))
{
    Assign(command);
}

void UdpCmdBufferLegacy::Assign(const rdhelper::CCommand& command)
{
    m_Header.fill(0);
    AssignContent(command);
}

void UdpCmdBufferLegacy::SetTag(uint16_t tag) { rdhelper::WriteLittleEndian<uint16_t>(m_Header.data(), tag); }

uint16_t UdpCmdBufferLegacy::GetTag() const { return rdhelper::ReadLittleEndian<uint16_t>(m_Header.data()); }

} // namespace rdasiolib
