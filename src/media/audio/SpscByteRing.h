// A byte ring for one producer thread and one consumer thread, as the audio unit keeps between
// its callbacks and the rest of the program. Its length is rounded up to whole memory pages and
// it holds the rounded length: that decides when a push is refused, and the playback ring's
// owner sizes it in frames and counts on the page's room (a version-1 partner's 80 ms packet
// comes out of the pipeline as four frames at once). The storage is mapped twice in a row, so
// that every write and read of up to the length is one contiguous copy however the positions
// lie. Produce is all or nothing; head and tail are counters that only grow, published with
// release and read with acquire, so no lock is needed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace rdmultimedia {

class SpscByteRing {
public:
    explicit SpscByteRing(std::size_t length);
    ~SpscByteRing();
    SpscByteRing(const SpscByteRing&) = delete;
    SpscByteRing& operator=(const SpscByteRing&) = delete;

    static std::size_t PageRounded(std::size_t length);

    // The bytes it holds at most: the length asked for, rounded up to whole pages.
    std::size_t Length() const { return m_length; }
    // Either side; a snapshot.
    std::size_t Fill() const;

    // Producer side.
    std::size_t FreeSpace() const;
    // All `bytes` or nothing (false).
    bool Produce(const void* data, std::size_t bytes);

    // Consumer side. The bytes at the read position lie in one piece, or in two where the
    // double mapping could not be made.
    struct Pieces {
        const uint8_t* first = nullptr;
        std::size_t firstBytes = 0;
        const uint8_t* second = nullptr;
        std::size_t secondBytes = 0;
    };
    // The first `bytes` (no more than Fill()) of what is stored.
    Pieces Peek(std::size_t bytes) const;
    // Copies the first `bytes` (no more than Fill()) to `destination`.
    void Read(void* destination, std::size_t bytes) const;
    void Consume(std::size_t bytes);

    // Whether the storage is mapped twice (every piece is whole).
    bool Mirrored() const { return m_mirrored; }

private:
    const std::size_t m_length; // page-rounded: what it holds and where positions wrap
    uint8_t* m_bytes = nullptr;
    bool m_mirrored = false;
    alignas(64) std::atomic<std::size_t> m_head{0}; // bytes ever produced
    alignas(64) std::atomic<std::size_t> m_tail{0}; // bytes ever consumed
};

} // namespace rdmultimedia
