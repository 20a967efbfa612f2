// A byte ring for one producer thread and one consumer thread, as the audio unit keeps between
// its callbacks and the rest of the program. Its length is rounded up to whole memory pages (the
// rounding decides when a push is refused). Produce is all or nothing; head and tail are counters
// that only grow, published with release and read with acquire, so no lock is needed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace rdmultimedia {

class SpscByteRing {
public:
    // At least one page.
    explicit SpscByteRing(std::size_t length);
    SpscByteRing(const SpscByteRing&) = delete;
    SpscByteRing& operator=(const SpscByteRing&) = delete;

    static std::size_t PageRounded(std::size_t length);

    std::size_t Length() const { return m_length; }
    // Either side; a snapshot.
    std::size_t Fill() const;

    // Producer side.
    std::size_t FreeSpace() const;
    // All `bytes` or nothing (false).
    bool Produce(const void* data, std::size_t bytes);

    // Consumer side. The bytes at the read position lie in at most two pieces.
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

private:
    struct Free {
        void operator()(uint8_t* p) const;
    };

    const std::size_t m_length;
    const std::unique_ptr<uint8_t, Free> m_bytes;
    alignas(64) std::atomic<std::size_t> m_head{0}; // bytes ever produced
    alignas(64) std::atomic<std::size_t> m_tail{0}; // bytes ever consumed
};

} // namespace rdmultimedia
