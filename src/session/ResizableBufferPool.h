// The process-wide pool of encoder scratch buffers.
#pragma once

#include "core/CSingleton.h"
#include "core/ObjectPool.h"
#include "session/ResizableBuffer.h"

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

    explicit ResizableBufferPool(uint32_t maxIdleAge = MaxIdleAge, size_t maxIdleCount = MaxIdleBuffers)
        : ObjectPool(maxIdleAge, maxIdleCount)
    {
    }

    static std::shared_ptr<ResizableBufferPool> Create() { return std::make_shared<ResizableBufferPool>(); }

    // A buffer of at least minCapacity bytes; it comes back with length 0.
    std::shared_ptr<ResizableBuffer> AcquireBuffer(uint32_t minCapacity);

    void Release(ResizableBuffer* buffer) override;
};

} // namespace rdshared
