#include "media/audio/SpscByteRing.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include <unistd.h>

namespace rdmultimedia {

namespace {

std::size_t PageSize()
{
    static const std::size_t size = [] {
        const long page = sysconf(_SC_PAGESIZE);
        return page > 0 ? std::size_t(page) : std::size_t(4096);
    }();
    return size;
}

uint8_t* AllocatePages(std::size_t length)
{
    void* memory = std::aligned_alloc(PageSize(), length);
    if (!memory)
        throw std::bad_alloc();
    return static_cast<uint8_t*>(memory);
}

} // namespace

void SpscByteRing::Free::operator()(uint8_t* p) const
{
    std::free(p);
}

std::size_t SpscByteRing::PageRounded(std::size_t length)
{
    const std::size_t page = PageSize();
    const std::size_t pages = std::max<std::size_t>(1, (length + page - 1) / page);
    return pages * page;
}

SpscByteRing::SpscByteRing(std::size_t length) : m_length(PageRounded(length)), m_bytes(AllocatePages(m_length)) {}

std::size_t SpscByteRing::Fill() const
{
    // Tail first: the head read after it is never behind it.
    const std::size_t tail = m_tail.load(std::memory_order_acquire);
    const std::size_t head = m_head.load(std::memory_order_acquire);
    return std::min(head - tail, m_length);
}

std::size_t SpscByteRing::FreeSpace() const
{
    const std::size_t head = m_head.load(std::memory_order_relaxed);
    const std::size_t tail = m_tail.load(std::memory_order_acquire);
    return m_length - (head - tail);
}

bool SpscByteRing::Produce(const void* data, std::size_t bytes)
{
    const std::size_t head = m_head.load(std::memory_order_relaxed);
    const std::size_t tail = m_tail.load(std::memory_order_acquire);
    if (bytes > m_length - (head - tail))
        return false;
    const std::size_t offset = head % m_length;
    const std::size_t first = std::min(bytes, m_length - offset);
    const auto* source = static_cast<const uint8_t*>(data);
    std::memcpy(m_bytes.get() + offset, source, first);
    if (first < bytes)
        std::memcpy(m_bytes.get(), source + first, bytes - first);
    m_head.store(head + bytes, std::memory_order_release);
    return true;
}

SpscByteRing::Pieces SpscByteRing::Peek(std::size_t bytes) const
{
    const std::size_t tail = m_tail.load(std::memory_order_relaxed);
    const std::size_t offset = tail % m_length;
    Pieces pieces;
    pieces.first = m_bytes.get() + offset;
    pieces.firstBytes = std::min(bytes, m_length - offset);
    if (pieces.firstBytes < bytes) {
        pieces.second = m_bytes.get();
        pieces.secondBytes = bytes - pieces.firstBytes;
    }
    return pieces;
}

void SpscByteRing::Read(void* destination, std::size_t bytes) const
{
    const Pieces pieces = Peek(bytes);
    auto* target = static_cast<uint8_t*>(destination);
    std::memcpy(target, pieces.first, pieces.firstBytes);
    if (pieces.secondBytes)
        std::memcpy(target + pieces.firstBytes, pieces.second, pieces.secondBytes);
}

void SpscByteRing::Consume(std::size_t bytes)
{
    const std::size_t tail = m_tail.load(std::memory_order_relaxed);
    m_tail.store(tail + bytes, std::memory_order_release);
}

} // namespace rdmultimedia
