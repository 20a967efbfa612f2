#include "session/ResizableBufferPool.h"

namespace rdshared {

std::shared_ptr<ResizableBuffer> ResizableBufferPool::AcquireBuffer(uint32_t minCapacity)
{
    return Acquire([minCapacity](const ResizableBuffer& buffer) { return buffer.GetCapacity() >= minCapacity; },
                   [minCapacity] { return new ResizableBuffer(minCapacity); });
}

void ResizableBufferPool::Release(ResizableBuffer* buffer)
{
    buffer->Clear();
    ObjectPool::Release(buffer);
}

} // namespace rdshared
