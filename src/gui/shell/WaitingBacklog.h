// What one thread hands to another and what still waits there, bounded by count and bytes: a
// share taken for each handed-over item is given back when the share goes (the item has run, or
// a loop that ends dropped it unrun). Only one thread takes shares.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace rdgui {

class WaitingBacklog {
public:
    struct Bounds {
        uint64_t maxBytes = 0;
        uint32_t maxItems = 0;
    };

    explicit WaitingBacklog(Bounds bounds) : m_bounds(bounds) {}

    // Null, counted as an overflow, when the item would pass either bound.
    std::shared_ptr<void> Take(uint64_t size)
    {
        Counts& counts = *m_counts;
        if (counts.items.load() >= m_bounds.maxItems || counts.bytes.load() + size > m_bounds.maxBytes) {
            ++counts.overflow;
            return nullptr;
        }
        counts.bytes += size;
        ++counts.items;
        return std::make_shared<Share>(m_counts, size);
    }

    uint32_t Items() const { return m_counts->items.load(); }
    uint64_t Bytes() const { return m_counts->bytes.load(); }
    uint64_t Overflows() const { return m_counts->overflow.load(); }

private:
    struct Counts {
        std::atomic<uint64_t> bytes{0};
        std::atomic<uint32_t> items{0};
        std::atomic<uint64_t> overflow{0};
    };
    class Share {
    public:
        Share(std::shared_ptr<Counts> counts, uint64_t size) : m_counts(std::move(counts)), m_size(size) {}
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;
        ~Share()
        {
            m_counts->bytes -= m_size;
            --m_counts->items;
        }

    private:
        const std::shared_ptr<Counts> m_counts;
        const uint64_t m_size;
    };

    const Bounds m_bounds;
    // Shared with the shares, which may outlive the backlog.
    const std::shared_ptr<Counts> m_counts = std::make_shared<Counts>();
};

} // namespace rdgui
