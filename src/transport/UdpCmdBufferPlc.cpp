#include "transport/UdpCmdBufferPlc.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/LittleEndian.h"

namespace rdasiolib {

namespace {

// A none number travels as 0.
uint32_t WireNumber(const UdpPacketNumber& number) { return number.none ? 0 : number.number; }

} // namespace

UdpCmdBufferPlc::UdpCmdBufferPlc() : UdpCmdBuffer(kLargeCapacity) {}

UdpCmdBufferPlc::UdpCmdBufferPlc(uint32_t capacity) : UdpCmdBuffer(capacity) {}

UdpCmdBufferPlc::UdpCmdBufferPlc(const rdhelper::CCommand& command)
    : UdpCmdBuffer(CapacityClassFor(command.GetV1FrameSize()))
{
    UdpCmdBufferPlc::Assign(command);
}

void UdpCmdBufferPlc::Assign(const rdhelper::CCommand& command)
{
    AssignContent(command);
    m_Header[kFlagsOffset] = command.GetMarks();
}

UdpPacketNumber UdpCmdBufferPlc::GetPacketNumber() const
{
    return {rdhelper::ReadLittleEndian<uint32_t>(m_Header.data() + kPacketNumberOffset), false};
}

void UdpCmdBufferPlc::SetPacketNumber(const UdpPacketNumber& number)
{
    rdhelper::WriteLittleEndian<uint32_t>(m_Header.data() + kPacketNumberOffset, WireNumber(number));
}

UdpPacketNumber UdpCmdBufferPlc::GetAckNumber() const
{
    return {rdhelper::ReadLittleEndian<uint32_t>(m_Header.data() + kAckNumberOffset), false};
}

void UdpCmdBufferPlc::SetAckNumber(const UdpPacketNumber& number)
{
    rdhelper::WriteLittleEndian<uint32_t>(m_Header.data() + kAckNumberOffset, WireNumber(number));
}

bool UdpCmdBufferPlc::IsProtected() const { return GetCCmdType() == rdhelper::CMD_MEETING_CONTROL; }

void UdpCmdBufferPlc::SetTag(uint16_t tag) { rdhelper::WriteLittleEndian<uint16_t>(m_Header.data() + kTagOffset, tag); }

uint16_t UdpCmdBufferPlc::GetTag() const { return rdhelper::ReadLittleEndian<uint16_t>(m_Header.data() + kTagOffset); }

UdpCmdBufferPlcProtected::UdpCmdBufferPlcProtected(const rdhelper::CCommand& command)
    : UdpCmdBufferPlc(CapacityClassFor(command.GetV1FrameSize()))
{
    UdpCmdBufferPlcProtected::Assign(command);
}

void UdpCmdBufferPlcProtected::Assign(const rdhelper::CCommand& command)
{
    rdhelper::WriteLittleEndian<uint16_t>(m_Header.data() + kOuterMagicOffset, rdhelper::CCommand::V1Magic);
    m_Header[kOuterTypeOffset] = static_cast<uint8_t>(rdhelper::CMD_UDP_PROTECTEDCCOMMAND);
    rdhelper::WriteLittleEndian<uint16_t>(m_Header.data() + kOuterLengthOffset,
                                          static_cast<uint16_t>(command.GetV1FrameSize() + kProtectedNumberSize));
    UdpCmdBufferPlc::Assign(command);
}

uint16_t UdpCmdBufferPlcProtected::GetCCmdType() const { return rdhelper::CMD_UDP_PROTECTEDCCOMMAND; }

void UdpCmdBufferPlcProtected::SetProtectedNumber(const UdpPacketNumber& number)
{
    rdhelper::WriteLittleEndian<uint32_t>(m_Header.data() + kProtectedNumberOffset, WireNumber(number));
}

void UdpCmdBufferPlcProtected::AddHeader(UdpMutableBuffers& buffers)
{
    buffers.Add(m_Header.data(), UdpCmdBufferPlc::kHeaderSize);
    buffers.Add(m_Header.data() + kOuterMagicOffset, kProtectedNumberOffset - kOuterMagicOffset);
    buffers.Add(m_Header.data() + kProtectedNumberOffset, kProtectedNumberSize);
}

void UdpCmdBufferPlcProtected::AddHeader(UdpConstBuffers& buffers) const
{
    buffers.Add(m_Header.data(), UdpCmdBufferPlc::kHeaderSize);
    buffers.Add(m_Header.data() + kOuterMagicOffset, kProtectedNumberOffset - kOuterMagicOffset);
    buffers.Add(m_Header.data() + kProtectedNumberOffset, kProtectedNumberSize);
}

} // namespace rdasiolib
