// The bytes of UDP datagrams in tests: what a command buffer puts on the wire, and a received
// datagram written into a buffer's prepared ranges as a socket would, then committed.
#pragma once

#include "transport/IUdpCmdBuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace rdtest {

using DatagramBytes = std::vector<uint8_t>;

inline DatagramBytes WireBytes(const rdasiolib::IUdpCmdBuffer& buffer)
{
    DatagramBytes bytes;
    for (const auto& range : buffer.DatagramData())
        bytes.insert(bytes.end(), range.data, range.data + range.size);
    return bytes;
}

// Scatters the datagram over PrepareDatagram's ranges and commits what fitted.
inline void ReceiveInto(rdasiolib::IUdpCmdBuffer& buffer, const DatagramBytes& datagram, std::size_t room = 65535)
{
    std::size_t offset = 0;
    for (const auto& range : buffer.PrepareDatagram(room)) {
        const std::size_t count = std::min(range.size, datagram.size() - offset);
        if (count > 0)
            std::memcpy(range.data, datagram.data() + offset, count);
        offset += count;
    }
    buffer.Commit(offset);
}

} // namespace rdtest
