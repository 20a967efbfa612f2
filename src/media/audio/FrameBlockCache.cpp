#include "media/audio/FrameBlockCache.h"

#include <algorithm>
#include <cstdint>
#include <new>

#ifdef RD_FRAME_CACHE_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace rdmultimedia {

namespace {

using namespace frameblocks;

constexpr size_t kBytesPerSize = 64 * 1024;
constexpr uint32_t kBlocksPerSize = 16;

// Under the address sanitizer a cached block is marked unusable, so that a use of a freed frame
// is still found although its memory stays here. Its link to the next cached block stays
// readable: the leak checker does not look into poisoned memory, and would take every block
// behind the first of a thread's list for lost.
void MarkUnused([[maybe_unused]] void* block, [[maybe_unused]] size_t size)
{
#ifdef RD_FRAME_CACHE_ASAN
    ASAN_POISON_MEMORY_REGION(static_cast<char*>(block) + sizeof(FreeBlock), size - sizeof(FreeBlock));
#endif
}

void MarkUsed([[maybe_unused]] void* block, [[maybe_unused]] size_t size)
{
#ifdef RD_FRAME_CACHE_ASAN
    ASAN_UNPOISON_MEMORY_REGION(block, size);
#endif
}

void Empty(Bin& bin)
{
    while (FreeBlock* block = bin.head) {
        MarkUsed(block, bin.size);
        bin.head = block->next;
        ::operator delete(block);
    }
    bin.count = 0;
}

// Returns the cached blocks to the heap when the thread ends; later frees go to the heap at once.
struct Closer {
    ~Closer()
    {
        t_bins.closed = true;
        for (Bin& bin : t_bins.bins)
            Empty(bin);
    }
};

void RegisterCloser()
{
    static thread_local Closer closer;
    (void)closer;
    t_bins.registered = true;
}

} // namespace

void* frameblocks::Take(size_t bytes)
{
    for (Bin& bin : t_bins.bins) {
        if (bin.size != bytes || !bin.head)
            continue;
        FreeBlock* block = bin.head;
        MarkUsed(block, bytes);
        bin.head = block->next;
        --bin.count;
        return block;
    }
    return ::operator new(bytes);
}

void frameblocks::Give(void* block, size_t bytes) noexcept
{
    Bins& cache = t_bins;
    if (cache.closed || bytes < sizeof(FreeBlock) || bytes > kBytesPerSize) {
        ::operator delete(block);
        return;
    }
    Bin* target = nullptr;
    for (Bin& bin : cache.bins) {
        if (bin.size == bytes) {
            target = &bin;
            break;
        }
        if (!target && bin.count == 0)
            target = &bin;
    }
    if (!target) {
        // The sizes a graph makes now win over those it made before.
        target = &cache.bins[cache.victim];
        cache.victim = (cache.victim + 1) % kSizes;
        Empty(*target);
    }
    if (target->size != bytes) {
        target->size = bytes;
        target->limit = uint32_t(std::min<size_t>(kBlocksPerSize, kBytesPerSize / bytes));
    }
    if (target->count >= target->limit) {
        ::operator delete(block);
        return;
    }
    if (!cache.registered)
        RegisterCloser();
    auto* free = static_cast<FreeBlock*>(block);
    free->next = target->head;
    target->head = free;
    ++target->count;
    MarkUnused(block, bytes);
}

} // namespace rdmultimedia
