// The UDP flow control's cache of written packets that await acknowledgement: packets by packet
// number, the bytes they hold and the byte limit above which sending waits. The full flow control
// fills it; the legacy one hands out an empty one with limit 0. A UDP connection adds its still
// queued packets to a copy when its carrier hands over to another.
#pragma once

#include "transport/IUdpCmdBuffer.h"

#include <cstdint>
#include <map>
#include <memory>

namespace rdasiolib {

class CUDPSendCache {
public:
    explicit CUDPSendCache(uint32_t limit) : m_Limit(limit) {}

    // Under the packet's number; a number already held keeps its first packet.
    void Add(const std::shared_ptr<IUdpCmdBuffer>& packet)
    {
        if (m_Packets.emplace(packet->GetPacketNumber().number, packet).second)
            m_CachedBytes += static_cast<uint32_t>(packet->Size());
    }

    uint32_t GetLimit() const { return m_Limit; }
    uint32_t GetCachedBytes() const { return m_CachedBytes; }
    size_t GetPacketCount() const { return m_Packets.size(); }
    const std::map<uint32_t, std::shared_ptr<IUdpCmdBuffer>>& GetPackets() const { return m_Packets; }

private:
    std::map<uint32_t, std::shared_ptr<IUdpCmdBuffer>> m_Packets;
    uint32_t m_CachedBytes = 0;
    uint32_t m_Limit;
};

} // namespace rdasiolib
