#include "media/audio/RingHandOver.h"

#include <algorithm>

namespace rdmultimedia {

void RingHandOver::Replace(std::size_t length)
{
    auto ring = std::make_unique<SpscByteRing>(length);
    const std::lock_guard<std::mutex> lock(m_ownerLock);
    m_current.store(ring.get(), std::memory_order_seq_cst);
    if (m_owned)
        m_retired.push_back(std::move(m_owned));
    m_owned = std::move(ring);
    Reclaim();
}

std::size_t RingHandOver::RetiredCount()
{
    const std::lock_guard<std::mutex> lock(m_ownerLock);
    Reclaim();
    return m_retired.size();
}

// A callback that announced a retired ring before the swap is seen here; one that announces
// it later finds the swap when it checks again, and takes the new ring.
void RingHandOver::Reclaim()
{
    SpscByteRing* const used = m_hazard.load(std::memory_order_seq_cst);
    std::erase_if(m_retired, [used](const std::unique_ptr<SpscByteRing>& ring) { return ring.get() != used; });
}

SpscByteRing* RingHandOver::Enter()
{
    SpscByteRing* ring = m_current.load(std::memory_order_seq_cst);
    for (;;) {
        m_hazard.store(ring, std::memory_order_seq_cst);
        SpscByteRing* const again = m_current.load(std::memory_order_seq_cst);
        if (again == ring)
            return ring;
        ring = again;
    }
}

} // namespace rdmultimedia
