// Arbitrary bytes as a datagram's ping record (master ping, connectivity answer, MTU test or
// punch): taken only at 80 bytes or more, kept byte for byte, every field read within the record,
// and a command made from it as long as asked and zero beyond the record.
#include "transport/UdpPingPacket.h"

#include "core/CCommand.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using rdasiolib::UdpPingPacket;
    const auto packet = UdpPingPacket::FromPayload(data, size);
    if (!packet) {
        if (size >= UdpPingPacket::kSize)
            std::abort();
        return 0;
    }
    if (std::memcmp(packet->Bytes().data(), data, UdpPingPacket::kSize) != 0)
        std::abort();
    // The length field asks for a payload of that size, as an MTU test does.
    const std::size_t length = packet->GetLength();
    const rdhelper::CCommand command = packet->ToCommand(length);
    if (command.GetLength() != std::max(length, UdpPingPacket::kSize) ||
        std::memcmp(command.GetData(), data, UdpPingPacket::kSize) != 0 ||
        std::any_of(command.GetData() + UdpPingPacket::kSize, command.GetData() + command.GetLength(),
                    [](uint8_t byte) { return byte != 0; }))
        std::abort();
    const auto again = UdpPingPacket::FromCommand(command);
    if (!again || !(*again == *packet))
        std::abort();

    const std::vector<uint16_t> ports = packet->GetPorts();
    if (packet->GetAddressText().size() > UdpPingPacket::kAddressFieldSize || ports.size() > UdpPingPacket::kMaxPorts)
        std::abort();
    if (!ports.empty() && ports.front() != packet->GetFirstPort())
        std::abort();
    UdpPingPacket copy(packet->GetKind());
    copy.SetConnectivityFlags(packet->GetConnectivityFlags());
    copy.SetSenderId(packet->GetSenderId());
    copy.SetConnectionIdentifier(packet->GetConnectionIdentifier());
    copy.SetPorts(ports);
    copy.SetConnectivityByte1(packet->GetConnectivityByte1());
    copy.SetConnectivityByte2(packet->GetConnectivityByte2());
    copy.SetConnectivityValue(packet->GetConnectivityValue());
    copy.SetLength(packet->GetLength());
    if (copy.GetConnectivityFlags() != packet->GetConnectivityFlags() || copy.GetSenderId() != packet->GetSenderId() ||
        copy.GetConnectionIdentifier() != packet->GetConnectionIdentifier() || copy.GetPorts() != ports ||
        copy.GetConnectivityByte1() != packet->GetConnectivityByte1() ||
        copy.GetConnectivityByte2() != packet->GetConnectivityByte2() ||
        copy.GetConnectivityValue() != packet->GetConnectivityValue() || copy.GetLength() != packet->GetLength())
        std::abort();
    return 0;
}
