// A small cache, per thread, of the heap blocks that audio frames, their sample arrays and the
// fused items that carry them live in: a stage that makes a frame per item, and the stages after
// it on the same thread that let the frame go, reuse a few blocks in place of a malloc and a free
// per frame. It keeps a few sizes and a few blocks of each (at most 64 KiB a size); a block freed
// on another thread goes into that thread's cache or back to the heap, so the cache never grows
// with the traffic.
#pragma once

#include <cstddef>

namespace rdmultimedia {

// A block of `bytes` from this thread's cache, else from operator new.
void* TakeFrameBlock(size_t bytes);
// `block` came from TakeFrameBlock(bytes) on any thread.
void GiveFrameBlock(void* block, size_t bytes) noexcept;

// For std::allocate_shared: the object and its reference counts in one cached block.
template <class T>
struct FrameBlockAllocator {
    using value_type = T;

    FrameBlockAllocator() = default;
    template <class U>
    FrameBlockAllocator(const FrameBlockAllocator<U>&) noexcept
    {
    }

    T* allocate(size_t n) { return static_cast<T*>(TakeFrameBlock(n * sizeof(T))); }
    void deallocate(T* block, size_t n) noexcept { GiveFrameBlock(block, n * sizeof(T)); }

    template <class U>
    bool operator==(const FrameBlockAllocator<U>&) const noexcept
    {
        return true;
    }
};

} // namespace rdmultimedia
