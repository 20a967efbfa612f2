/*
 * Keeps bytes in a ring whose positions are running counters, reduced modulo the length only to
 * address memory. The producer checks the space, copies and then moves the head; the consumer
 * looks with Peek or Read and then gives the bytes back with Consume. Each side writes its own
 * counter only. When the double mapping fails, an ordinary block takes its place and copies are
 * split at its end.
 */
#include "media/audio/SpscByteRing.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>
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

// `storage` bytes of one memory file mapped at `storage` × 2 consecutive addresses; null when
// the system refuses any step.
uint8_t* MapTwice(std::size_t storage)
{
    const int fd = memfd_create("rd-audio-ring", MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    uint8_t* result = nullptr;
    if (ftruncate(fd, off_t(storage)) == 0) {
        // Reserving the whole range first lets both fixed mappings land side by side, and
        // MAP_FIXED then replaces only addresses reserved here.
        void* base = mmap(nullptr, storage * 2, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base != MAP_FAILED) {
            auto* bytes = static_cast<uint8_t*>(base);
            const bool first = mmap(bytes, storage, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED;
            const bool second =
                first && mmap(bytes + storage, storage, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED;
            if (second)
                result = bytes;
            else
                munmap(base, storage * 2);
        }
    }
    // The mappings keep the memory file alive, so the descriptor can go on success as well as on
    // failure.
    close(fd);
    return result;
}

} // namespace

// With 4096-byte pages, 5000 becomes 8192 and 0 becomes one page, so the modulo by the length
// never divides by 0.
std::size_t SpscByteRing::PageRounded(std::size_t length)
{
    const std::size_t page = PageSize();
    const std::size_t pages = std::max<std::size_t>(1, (length + page - 1) / page);
    return pages * page;
}

SpscByteRing::SpscByteRing(std::size_t length) : m_length(PageRounded(length))
{
    m_bytes = MapTwice(m_length);
    m_mirrored = m_bytes != nullptr;
    if (!m_bytes) {
        m_bytes = static_cast<uint8_t*>(std::aligned_alloc(PageSize(), m_length));
        if (!m_bytes)
            throw std::bad_alloc();
    }
}

SpscByteRing::~SpscByteRing()
{
    if (m_mirrored)
        munmap(m_bytes, m_length * 2);
    else
        std::free(m_bytes);
}

std::size_t SpscByteRing::Fill() const
{
    // Tail first: the head read after it is never behind it.
    const std::size_t tail = m_tail.load(std::memory_order_acquire);
    const std::size_t head = m_head.load(std::memory_order_acquire);
    // Both counters may move between the two loads, so the difference can exceed the length and is
    // capped.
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
    // This also bounds the mirrored copy: offset plus bytes stays below twice the length.
    if (bytes > m_length - (head - tail))
        return false;
    const std::size_t offset = head % m_length;
    const auto* source = static_cast<const uint8_t*>(data);
    if (m_mirrored) {
        std::memcpy(m_bytes + offset, source, bytes);
    } else {
        // With a length of 4096 and an offset of 4000, 200 bytes split into 96 at the end and 104
        // at the start.
        const std::size_t first = std::min(bytes, m_length - offset);
        std::memcpy(m_bytes + offset, source, first);
        if (first < bytes)
            std::memcpy(m_bytes, source + first, bytes - first);
    }
    // Published after the copy, so a consumer that acquires this head also sees the bytes behind
    // it.
    m_head.store(head + bytes, std::memory_order_release);
    return true;
}

// The count is not checked against the fill here; that is the caller's part. The pieces point into
// the ring itself and hold good until Consume lets the producer write there again.
SpscByteRing::Pieces SpscByteRing::Peek(std::size_t bytes) const
{
    const std::size_t tail = m_tail.load(std::memory_order_relaxed);
    const std::size_t offset = tail % m_length;
    Pieces pieces;
    pieces.first = m_bytes + offset;
    pieces.firstBytes = m_mirrored ? bytes : std::min(bytes, m_length - offset);
    if (pieces.firstBytes < bytes) {
        pieces.second = m_bytes;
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
    // Release order keeps the consumer's reads ahead of the moment the producer sees the space as
    // free.
    m_tail.store(tail + bytes, std::memory_order_release);
}

} // namespace rdmultimedia
