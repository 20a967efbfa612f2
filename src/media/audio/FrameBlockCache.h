// A small cache, per thread, of the heap blocks that audio frames, their sample arrays and the
// fused items that carry them live in: a stage that makes a frame per item, and the stages after
// it on the same thread that let the frame go, reuse a few blocks in place of a malloc and a free
// per frame. It keeps a few sizes and a few blocks of each (at most 64 KiB a size); a block freed
// on another thread goes into that thread's cache or back to the heap, so the cache never grows
// with the traffic.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RD_FRAME_CACHE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define RD_FRAME_CACHE_ASAN 1
#endif

namespace rdmultimedia {

namespace frameblocks {

// A voice graph makes frames of one or two lengths plus their sample arrays.
constexpr size_t kSizes = 6;

struct FreeBlock {
    FreeBlock* next;
};

struct Bin {
    size_t size;
    FreeBlock* head;
    uint32_t count;
    uint32_t limit;
};

// Trivially destructible, so that a frame freed while the thread ends still finds it.
struct Bins {
    Bin bins[kSizes];
    // The bin a new size takes over when every bin holds blocks of another.
    uint32_t victim;
    bool registered;
    bool closed;
};

inline thread_local Bins t_bins{};

void* Take(size_t bytes);
void Give(void* block, size_t bytes) noexcept;

} // namespace frameblocks

// A block of `bytes` from this thread's cache, else from operator new. The common case, a block
// of a size the cache holds, is inline; under the address sanitizer every call goes out of line,
// where cached blocks are poisoned.
inline void* TakeFrameBlock(size_t bytes)
{
#ifndef RD_FRAME_CACHE_ASAN
    for (frameblocks::Bin& bin : frameblocks::t_bins.bins) {
        if (bin.size == bytes && bin.head) {
            frameblocks::FreeBlock* block = bin.head;
            bin.head = block->next;
            --bin.count;
            return block;
        }
    }
#endif
    return frameblocks::Take(bytes);
}

// `block` came from TakeFrameBlock(bytes) on any thread.
inline void GiveFrameBlock(void* block, size_t bytes) noexcept
{
#ifndef RD_FRAME_CACHE_ASAN
    frameblocks::Bins& cache = frameblocks::t_bins;
    if (cache.registered && !cache.closed) {
        for (frameblocks::Bin& bin : cache.bins) {
            if (bin.size != bytes)
                continue;
            if (bin.count >= bin.limit)
                break;
            auto* free = static_cast<frameblocks::FreeBlock*>(block);
            free->next = bin.head;
            bin.head = free;
            ++bin.count;
            return;
        }
    }
#endif
    frameblocks::Give(block, bytes);
}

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

// For std::allocate_shared of an object with an array after it in the same cached block: every
// block is `extra` bytes longer than the object and its reference counts, and the allocation
// reports where those bytes start through `tail` (read by the object's constructor, which runs
// after the allocation).
template <class T>
struct FrameBlockTailAllocator {
    using value_type = T;

    FrameBlockTailAllocator(size_t extra, void** tail) noexcept : extra(extra), tail(tail) {}
    template <class U>
    FrameBlockTailAllocator(const FrameBlockTailAllocator<U>& other) noexcept : extra(other.extra), tail(other.tail)
    {
    }

    // One object at a time, the way allocate_shared asks: the tail follows it, aligned as T is.
    T* allocate(size_t n)
    {
        auto* block = static_cast<char*>(TakeFrameBlock(n * sizeof(T) + extra));
        if (tail)
            *tail = block + n * sizeof(T);
        return reinterpret_cast<T*>(block);
    }
    void deallocate(T* block, size_t n) noexcept { GiveFrameBlock(block, n * sizeof(T) + extra); }

    template <class U>
    bool operator==(const FrameBlockTailAllocator<U>& other) const noexcept
    {
        return extra == other.extra;
    }

    size_t extra;
    void** tail;
};

} // namespace rdmultimedia
