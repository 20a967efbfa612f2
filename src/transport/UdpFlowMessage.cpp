#include "transport/UdpFlowMessage.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/LittleEndian.h"
#include "transport/UdpRecordFields.h"

#include <algorithm>

namespace rdasiolib {

std::optional<UdpFlowMessage> UdpFlowMessage::FromPayload(const uint8_t* payload, std::size_t length)
{
    if (!payload || length < kSize)
        return std::nullopt;
    UdpFlowMessage message;
    std::copy_n(payload, kSize, message.m_Bytes.begin());
    return message;
}

std::optional<UdpFlowMessage> UdpFlowMessage::FromCommand(const rdhelper::CCommand& command)
{
    if (command.GetType() != rdhelper::CMD_UDPFLOWCONTROL)
        return std::nullopt;
    return FromPayload(command.GetData(), command.GetLength());
}

rdhelper::CCommand UdpFlowMessage::ToCommand() const
{
    return rdhelper::CCommand(rdhelper::CMD_UDPFLOWCONTROL, m_Bytes.data(), uint32_t(kSize));
}

std::string UdpFlowMessage::GetAddressText() const
{
    return udprecord::ReadText(&m_Bytes[kAddressOffset], kAddressFieldSize);
}

std::array<uint8_t, UdpFlowMessage::kAddressFieldSize> UdpFlowMessage::GetAddressField() const
{
    std::array<uint8_t, kAddressFieldSize> field{};
    std::copy_n(&m_Bytes[kAddressOffset], kAddressFieldSize, field.begin());
    return field;
}
void UdpFlowMessage::SetAddressField(const std::array<uint8_t, kAddressFieldSize>& field)
{
    std::copy(field.begin(), field.end(), &m_Bytes[kAddressOffset]);
}

std::vector<uint16_t> UdpFlowMessage::GetPorts() const { return udprecord::ReadPorts(&m_Bytes[kPortsOffset], kMaxPorts); }

std::string UdpFlowMessage::GetLocalAddresses() const
{
    return udprecord::ReadText(&m_Bytes[kLocalAddressesOffset], kLocalAddressesFieldSize);
}

} // namespace rdasiolib
