#include "screen/ResizableBufferPool.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace rdshared {

namespace {

// Set once the thread's caches are gone: buffers released later in the thread's exit go to the
// shared list.
thread_local bool t_cachesEnded = false;

} // namespace

// What keeps the pool alive while the thread or a buffer handed out from its cache lives.
struct ResizableBufferPool::ThreadCache {
    explicit ThreadCache(std::shared_ptr<ResizableBufferPool> owner) : pool(std::move(owner)) {}

    const std::shared_ptr<ResizableBufferPool> pool;
    // Used by the owning thread alone, until it ends.
    ResizableBuffer* idle = nullptr;
};

// A thread's caches, one per pool it used; its end gives their buffers and seats back.
struct ResizableBufferPool::ThreadCaches {
    ThreadCaches() = default;
    ThreadCaches(const ThreadCaches&) = delete;
    ThreadCaches& operator=(const ThreadCaches&) = delete;
    ~ThreadCaches()
    {
        t_cachesEnded = true;
        for (const std::shared_ptr<ThreadCache>& cache : caches) {
            if (cache->idle)
                cache->pool->ObjectPool::Release(std::exchange(cache->idle, nullptr));
            cache->pool->m_seatsTaken.fetch_sub(1);
        }
    }

    std::vector<std::shared_ptr<ThreadCache>> caches;
};

ResizableBufferPool::ResizableBufferPool(uint32_t maxIdleAge, size_t maxIdleCount, bool threadCaches)
    : ObjectPool(maxIdleAge, maxIdleCount - (threadCaches ? std::min(MaxThreadCaches, maxIdleCount / 4) : 0)),
      m_cacheSeats(threadCaches ? std::min(MaxThreadCaches, maxIdleCount / 4) : 0)
{
}

ResizableBufferPool::ThreadCaches& ResizableBufferPool::CachesOfThisThread()
{
    thread_local ThreadCaches caches;
    return caches;
}

const std::shared_ptr<ResizableBufferPool::ThreadCache>* ResizableBufferPool::CacheOfThisThread(bool make)
{
    if (m_cacheSeats == 0 || t_cachesEnded)
        return nullptr;
    ThreadCaches& mine = CachesOfThisThread();
    for (const std::shared_ptr<ThreadCache>& cache : mine.caches)
        if (cache->pool.get() == this)
            return &cache;
    if (!make)
        return nullptr;
    size_t taken = m_seatsTaken.load();
    do {
        if (taken >= m_cacheSeats)
            return nullptr;
    } while (!m_seatsTaken.compare_exchange_weak(taken, taken + 1));
    try {
        auto self = std::static_pointer_cast<ResizableBufferPool>(shared_from_this());
        mine.caches.push_back(std::make_shared<ThreadCache>(std::move(self)));
    } catch (...) {
        m_seatsTaken.fetch_sub(1);
        throw;
    }
    return &mine.caches.back();
}

std::shared_ptr<ResizableBuffer> ResizableBufferPool::AcquireBuffer(uint32_t minCapacity)
{
    if (const std::shared_ptr<ThreadCache>* cache = CacheOfThisThread(true)) {
        ResizableBuffer*& idle = (*cache)->idle;
        if (idle && idle->GetCapacity() >= minCapacity) {
            // The thread's cache, not the pool, keeps the pool alive for the buffer: its count is
            // touched by this thread alone as a rule, the pool's by every thread.
            return std::shared_ptr<ResizableBuffer>(std::exchange(idle, nullptr),
                                                    [keep = *cache](ResizableBuffer* buffer) { keep->pool->Release(buffer); });
        }
    }
    return Acquire([minCapacity](const ResizableBuffer& buffer) { return buffer.GetCapacity() >= minCapacity; },
                   [minCapacity] { return new ResizableBuffer(minCapacity); });
}

// The newest buffer stays in the releasing thread's cache, when the thread acquires from this pool;
// what the cache held goes to the shared list.
void ResizableBufferPool::Release(ResizableBuffer* buffer)
{
    buffer->Clear();
    if (const std::shared_ptr<ThreadCache>* cache = CacheOfThisThread(false))
        buffer = std::exchange((*cache)->idle, buffer);
    if (buffer)
        ObjectPool::Release(buffer);
}

} // namespace rdshared
