// Holds the ring that one real-time callback reads while its owners may replace it at any time:
// the callback announces the ring it uses (a hazard pointer) and a replaced ring is freed only
// once no callback uses it, so the callback never takes a lock and never reads freed memory.
// Owner-side calls serialise on a mutex of their own.
#pragma once

#include "media/audio/SpscByteRing.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace rdmultimedia {

class RingHandOver {
public:
    RingHandOver() = default;
    // Only once no callback runs any more.
    ~RingHandOver() = default;
    RingHandOver(const RingHandOver&) = delete;
    RingHandOver& operator=(const RingHandOver&) = delete;

    // Owner side: a new empty ring of `length` bytes (page-rounded) takes the old one's place.
    void Replace(std::size_t length);
    // Owner side: runs `use` with the current ring (or null) under the owners' mutex.
    template <typename Use>
    auto WithRing(Use&& use)
    {
        const std::lock_guard<std::mutex> lock(m_ownerLock);
        return use(m_owned.get());
    }
    // Owner side: rings replaced but not yet freed.
    std::size_t RetiredCount();

    // Callback side: the ring to use until Leave (or null). One callback thread at a time.
    SpscByteRing* Enter();
    void Leave() { m_hazard.store(nullptr, std::memory_order_release); }

private:
    void Reclaim();

    std::atomic<SpscByteRing*> m_current{nullptr};
    std::atomic<SpscByteRing*> m_hazard{nullptr};
    std::mutex m_ownerLock;
    std::unique_ptr<SpscByteRing> m_owned;
    std::vector<std::unique_ptr<SpscByteRing>> m_retired;
};

// Enter on construction, Leave on destruction.
class RingUse {
public:
    explicit RingUse(RingHandOver& slot) : m_slot(slot), m_ring(slot.Enter()) {}
    ~RingUse() { m_slot.Leave(); }
    RingUse(const RingUse&) = delete;
    RingUse& operator=(const RingUse&) = delete;
    SpscByteRing* Ring() const { return m_ring; }

private:
    RingHandOver& m_slot;
    SpscByteRing* const m_ring;
};

} // namespace rdmultimedia
