#include "gui/buddy/CBListArena.h"

#include <algorithm>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RD_LIST_ARENA_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define RD_LIST_ARENA_ASAN 1
#endif
#ifdef RD_LIST_ARENA_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace rdgui {

namespace cblistarena {
namespace {

// A class's first chunk holds a few blocks; later ones double up to the largest, so that a long
// list takes few chunks and a short one little memory.
constexpr std::size_t kFirstChunkBlocks = 8;
constexpr std::size_t kLargestChunk = 256 * 1024;

std::size_t ClassOf(std::size_t bytes, std::size_t grain) { return bytes == 0 ? 0 : (bytes - 1) / grain; }

// Under the address sanitizer, a block that is not handed out is marked unusable, so that a use
// of a freed item is still found although its memory stays in the arena.
void MarkUnused([[maybe_unused]] void* block, [[maybe_unused]] std::size_t size)
{
#ifdef RD_LIST_ARENA_ASAN
    ASAN_POISON_MEMORY_REGION(block, size);
#endif
}

void MarkUsed([[maybe_unused]] void* block, [[maybe_unused]] std::size_t size)
{
#ifdef RD_LIST_ARENA_ASAN
    ASAN_UNPOISON_MEMORY_REGION(block, size);
#endif
}

} // namespace
} // namespace cblistarena

CBListArena::~CBListArena()
{
    while (m_chunks) {
        Chunk* const chunk = m_chunks;
        m_chunks = chunk->previous;
        const std::size_t size = chunk->size;
        cblistarena::MarkUsed(chunk, size);
        ::operator delete(chunk);
    }
}

void* CBListArena::do_allocate(std::size_t bytes, std::size_t alignment)
{
    if (!IsSmall(bytes, alignment))
        return ::operator new(bytes, std::align_val_t(alignment));
    const std::size_t index = cblistarena::ClassOf(bytes, kGrain);
    std::lock_guard lock(m_lock);
    SizeClass& sizeClass = m_classes[index];
    const std::size_t size = (index + 1) * kGrain;
    if (FreeBlock* const block = sizeClass.free) {
        cblistarena::MarkUsed(block, size);
        sizeClass.free = block->next;
        return block;
    }
    if (sizeClass.next == sizeClass.end)
        return FromNewChunk(index);
    void* const block = sizeClass.next;
    sizeClass.next += size;
    cblistarena::MarkUsed(block, size);
    return block;
}

void CBListArena::do_deallocate(void* block, std::size_t bytes, std::size_t alignment)
{
    if (!IsSmall(bytes, alignment)) {
        ::operator delete(block, std::align_val_t(alignment));
        return;
    }
    const std::size_t index = cblistarena::ClassOf(bytes, kGrain);
    const std::size_t size = (index + 1) * kGrain;
    if (m_keepsFreed.load(std::memory_order_relaxed)) {
        cblistarena::MarkUnused(block, size);
        return;
    }
    std::lock_guard lock(m_lock);
    FreeBlock*& free = m_classes[index].free;
    free = new (block) FreeBlock{free};
    cblistarena::MarkUnused(block, size);
}

// Under the lock; the class's current chunk is used up.
void* CBListArena::FromNewChunk(std::size_t index)
{
    SizeClass& sizeClass = m_classes[index];
    const std::size_t size = (index + 1) * kGrain;
    const std::size_t blocks = sizeClass.lastChunk == 0 ? cblistarena::kFirstChunkBlocks
                                                        : std::max<std::size_t>(1, std::min(2 * sizeClass.lastChunk, cblistarena::kLargestChunk / size));
    // The header takes one grain, so that the blocks keep the chunk's alignment.
    static_assert(sizeof(Chunk) <= kGrain);
    const std::size_t chunkSize = kGrain + blocks * size;
    auto* const chunk = static_cast<Chunk*>(::operator new(chunkSize));
    chunk->previous = m_chunks;
    chunk->size = chunkSize;
    m_chunks = chunk;
    sizeClass.lastChunk = blocks;
    char* const first = reinterpret_cast<char*>(chunk) + kGrain;
    sizeClass.next = first + size;
    sizeClass.end = first + blocks * size;
    cblistarena::MarkUnused(sizeClass.next, (blocks - 1) * size);
    return first;
}

} // namespace rdgui
