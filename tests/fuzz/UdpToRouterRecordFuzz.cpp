// Arbitrary bytes as the body of a router-link command: taken exactly when it holds the whole
// record and at least the length its size field claims, kept byte for byte, every field read
// within the record and written back to the same bytes, and a command made from it as long as
// its packet size asks, zero beyond the record.
#include "network/UdpToRouterRecord.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/LittleEndian.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using rdnetwork::UdpToRouterRecord;
    const bool whole = size >= UdpToRouterRecord::kSize && size >= rdhelper::ReadLittleEndian<uint16_t>(data);
    const auto record = UdpToRouterRecord::FromBody(data, size);
    if (record.has_value() != whole)
        std::abort();
    const rdhelper::CCommand body(rdhelper::CMD_REQUEST_UDP_TO_ROUTER, data, uint32_t(size));
    if (UdpToRouterRecord::FromCommand(body).has_value() != whole ||
        UdpToRouterRecord::FromCommand(rdhelper::CCommand(rdhelper::CMD_UDPPING, data, uint32_t(size))))
        std::abort();
    if (!record)
        return 0;
    if (std::memcmp(record->Bytes().data(), data, UdpToRouterRecord::kSize) != 0)
        std::abort();

    UdpToRouterRecord copy(record->GetRequestState());
    copy.SetSize(record->GetSize());
    copy.SetUdpPort(record->GetUdpPort());
    copy.SetConnectionNumber(record->GetConnectionNumber());
    copy.SetPacketSize(record->GetPacketSize());
    copy.SetToken(record->GetToken());
    copy.SetIpv4Address(record->GetIpv4Address());
    if (!(copy == *record))
        std::abort();

    const std::size_t length = record->GetPacketSize();
    const rdhelper::CCommand command = record->ToCommand(length);
    if (command.GetType() != rdhelper::CMD_REQUEST_UDP_TO_ROUTER ||
        command.GetLength() != std::max(length, UdpToRouterRecord::kSize) ||
        std::memcmp(command.GetData(), data, UdpToRouterRecord::kSize) != 0 ||
        std::any_of(command.GetData() + UdpToRouterRecord::kSize, command.GetData() + command.GetLength(),
                    [](uint8_t byte) { return byte != 0; }))
        std::abort();
    return 0;
}
