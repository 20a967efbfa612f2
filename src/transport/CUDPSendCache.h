// The UDP flow control's cache of written packets that await acknowledgement: packets by packet
// number, the bytes they hold and the byte limit above which sending waits. The full flow control
// fills it; the legacy one hands out an empty one with limit 0.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

namespace rdasiolib {

class ICmdBuffer;

class CUDPSendCache {
public:
    explicit CUDPSendCache(uint32_t limit) : m_Limit(limit) {}

    uint32_t GetLimit() const { return m_Limit; }
    uint32_t GetCachedBytes() const { return m_CachedBytes; }
    size_t GetPacketCount() const { return m_Packets.size(); }

private:
    std::map<uint32_t, std::shared_ptr<ICmdBuffer>> m_Packets;
    uint32_t m_CachedBytes = 0;
    uint32_t m_Limit;
};

} // namespace rdasiolib
