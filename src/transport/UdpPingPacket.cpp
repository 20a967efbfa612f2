#include "transport/UdpPingPacket.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/LittleEndian.h"
#include "transport/UdpRecordFields.h"

#include <algorithm>
#include <cstring>

namespace rdasiolib {

std::optional<UdpPingPacket> UdpPingPacket::FromPayload(const uint8_t* payload, std::size_t length)
{
    if (!payload || length < kSize)
        return std::nullopt;
    UdpPingPacket packet;
    std::copy_n(payload, kSize, packet.m_Bytes.begin());
    return packet;
}

std::optional<UdpPingPacket> UdpPingPacket::FromCommand(const rdhelper::CCommand& command)
{
    if (command.GetType() != rdhelper::CMD_UDPPING)
        return std::nullopt;
    return FromPayload(command.GetData(), command.GetLength());
}

rdhelper::CCommand UdpPingPacket::ToCommand(std::size_t payloadLength) const
{
    rdhelper::CCommand command;
    const uint32_t length = uint32_t(std::max(payloadLength, kSize));
    uint8_t* payload = command.AssignUninitialised(rdhelper::CMD_UDPPING, length);
    std::memcpy(payload, m_Bytes.data(), kSize);
    std::memset(payload + kSize, 0, length - kSize);
    return command;
}

std::string UdpPingPacket::GetAddressText() const { return udprecord::ReadText(&m_Bytes[kAddressOffset], kAddressFieldSize); }
std::array<uint8_t, UdpPingPacket::kAddressFieldSize> UdpPingPacket::GetAddressField() const
{
    std::array<uint8_t, kAddressFieldSize> field{};
    std::copy_n(&m_Bytes[kAddressOffset], kAddressFieldSize, field.begin());
    return field;
}

std::vector<uint16_t> UdpPingPacket::GetPorts() const { return udprecord::ReadPorts(&m_Bytes[kPortsOffset], kMaxPorts); }

} // namespace rdasiolib
