// The receive cache of a loss-tolerant stream: its commands are the pieces of messages (first and
// last pieces are marked), and only whole messages are handed on, piece by piece in order. A
// message that stays incomplete is dropped once the cache grows too large. Tolerant pieces carry
// no packet number, so no loss control sees a piece the path duplicated: a piece that is not
// after the last one delivered is dropped here.
#pragma once

#include "transport/CUDPReceiveCache.h"

#include <set>

namespace rdasiolib {

class CTolerantReceiveCache : public CUDPReceiveCache {
public:
    // Above this many stored pieces the oldest half-window goes.
    static constexpr std::size_t kPruneCount = 1024;
    static constexpr uint32_t kPruneWindow = 512;

    using CUDPReceiveCache::CUDPReceiveCache;

    bool HasDeliverable() const override;
    Buffer DeliverNext() override;
    // `inOrder` is not used: a message is complete or it is not.
    Buffer DeliverOrCache(const Buffer& command, bool inOrder) override;

protected:
    bool HasNextStored() const override;
    // A tolerant stream starts wherever a whole message is.
    bool StartsAtFirstStored() const override { return false; }

private:
    bool IsComplete(uint32_t start, uint32_t end) const;
    void Prune();
    // Message marks of pieces no longer stored go; they would not complete a message again.
    void DropStaleMarks();

    std::set<uint32_t, SerialLess> m_MessageStarts;
    std::set<uint32_t, SerialLess> m_MessageEnds;
    UdpPacketNumber m_CurrentStart{0, true};
    UdpPacketNumber m_CurrentEnd{0, true};
};

} // namespace rdasiolib
