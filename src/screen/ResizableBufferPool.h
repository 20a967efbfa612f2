// The process-wide pool of encoder scratch buffers.
#pragma once

#include "core/CSingleton.h"
#include "core/ObjectPool.h"
#include "screen/ResizableBuffer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace rdshared {

struct ResizableBufferDeallocator {
    void operator()(ResizableBuffer* buffer) const { delete buffer; }
};

class ResizableBufferPool : public rdhelper::CSingleton<ResizableBufferPool>,
                            public rdhelper::ObjectPool<ResizableBuffer, ResizableBufferDeallocator> {
public:
    static constexpr uint32_t MaxIdleAge = 60000;
    // Idle buffers kept at most; enough for the encoder threads of a few sessions.
    static constexpr size_t MaxIdleBuffers = 32;
    // With thread caches, the threads that may keep one idle buffer of their own, at most; their
    // buffers count toward maxIdleCount, so the shared list keeps that many fewer.
    static constexpr size_t MaxThreadCaches = 8;

    // With `threadCaches`, a thread that acquires keeps the buffer it gave back last for its next
    // acquire, so that threads encoding side by side do not meet at the pool's lock. Each thread
    // that acquired from such a pool holds it until the thread ends; the process-wide pool has them.
    explicit ResizableBufferPool(uint32_t maxIdleAge = MaxIdleAge, size_t maxIdleCount = MaxIdleBuffers,
                                 bool threadCaches = false);

    static std::shared_ptr<ResizableBufferPool> Create()
    {
        return std::make_shared<ResizableBufferPool>(MaxIdleAge, MaxIdleBuffers, true);
    }

    // A buffer of at least minCapacity bytes; it comes back with length 0.
    std::shared_ptr<ResizableBuffer> AcquireBuffer(uint32_t minCapacity);

    void Release(ResizableBuffer* buffer) override;

private:
    struct ThreadCache;
    struct ThreadCaches;

    // The calling thread's cache of this pool, made when `make` and a seat is free; else null.
    const std::shared_ptr<ThreadCache>* CacheOfThisThread(bool make);
    static ThreadCaches& CachesOfThisThread();

    // How many threads may keep a cache, and how many do.
    const size_t m_cacheSeats;
    std::atomic<size_t> m_seatsTaken{0};
};

} // namespace rdshared
