#include "gui/buddy/CBListArena.h"

#include <algorithm>

namespace rdgui {

namespace cblistarena {
namespace {

// A class's first chunk holds a few blocks; later ones double up to the largest, so that a long
// list takes few chunks and a short one little memory.
constexpr std::size_t kFirstChunkBlocks = 8;
constexpr std::size_t kLargestChunk = 256 * 1024;

std::size_t ClassOf(std::size_t bytes, std::size_t grain) { return bytes == 0 ? 0 : (bytes - 1) / grain; }

} // namespace
} // namespace cblistarena

CBListArena::~CBListArena()
{
    while (m_chunks) {
        Chunk* const chunk = m_chunks;
        m_chunks = chunk->previous;
        ::operator delete(chunk, chunk->size);
    }
}

void* CBListArena::do_allocate(std::size_t bytes, std::size_t alignment)
{
    if (!IsSmall(bytes, alignment))
        return ::operator new(bytes, std::align_val_t(alignment));
    const std::size_t index = cblistarena::ClassOf(bytes, kGrain);
    std::lock_guard lock(m_lock);
    SizeClass& sizeClass = m_classes[index];
    if (FreeBlock* const block = sizeClass.free) {
        sizeClass.free = block->next;
        return block;
    }
    if (sizeClass.next == sizeClass.end)
        return FromNewChunk(index);
    void* const block = sizeClass.next;
    sizeClass.next += (index + 1) * kGrain;
    return block;
}

void CBListArena::do_deallocate(void* block, std::size_t bytes, std::size_t alignment)
{
    if (!IsSmall(bytes, alignment)) {
        ::operator delete(block, bytes, std::align_val_t(alignment));
        return;
    }
    if (m_keepsFreed.load(std::memory_order_relaxed))
        return;
    const std::size_t index = cblistarena::ClassOf(bytes, kGrain);
    std::lock_guard lock(m_lock);
    FreeBlock*& free = m_classes[index].free;
    free = new (block) FreeBlock{free};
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
    return first;
}

} // namespace rdgui
