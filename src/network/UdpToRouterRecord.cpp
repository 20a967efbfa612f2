#include "network/UdpToRouterRecord.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"

#include <algorithm>
#include <cstring>

namespace rdnetwork {

std::optional<UdpToRouterRecord> UdpToRouterRecord::FromCommand(const rdhelper::CCommand& command)
{
    if (command.GetType() != rdhelper::CMD_REQUEST_UDP_TO_ROUTER)
        return std::nullopt;
    return FromBody(command.GetData(), command.GetLength());
}

rdhelper::CCommand UdpToRouterRecord::ToCommand(std::size_t bodyLength) const
{
    rdhelper::CCommand command;
    const uint32_t length = uint32_t(std::max(bodyLength, kSize));
    uint8_t* body = command.AssignUninitialised(rdhelper::CMD_REQUEST_UDP_TO_ROUTER, length);
    std::memcpy(body, m_Bytes.data(), kSize);
    std::memset(body + kSize, 0, length - kSize);
    return command;
}

} // namespace rdnetwork
