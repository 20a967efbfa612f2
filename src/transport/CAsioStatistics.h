// The transport's process-wide statistics: gauges (values that go up and down, such as the number
// of live connections per port) and counters (running sums, such as the bytes read), each a
// 64-bit value updated atomically from any thread. The connections and their manager keep them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace rdasiolib {

class CAsioStatistics {
public:
    static constexpr uint32_t kGaugeConnectionCount = 8;
    static constexpr uint32_t kGaugeConnectionListSize = 9;
    static constexpr uint32_t kCounterTransferRateI = 0;  // bytes read
    static constexpr uint32_t kCounterTransferRateO = 1;  // bytes written
    static constexpr uint32_t kCounterIncomingConnects = 6;
    static constexpr uint32_t kSlots = 32;

    // The one instance of the process.
    static CAsioStatistics* GetInstance();

    // Numbers outside the table are ignored (and read 0).
    void Increment(uint32_t gauge);
    void Decrement(uint32_t gauge);
    int64_t Get(uint32_t gauge) const;
    void Add(uint32_t counter, uint64_t amount);
    uint64_t GetCounter(uint32_t counter) const;

private:
    std::array<std::atomic<int64_t>, kSlots> m_Gauges{};
    std::array<std::atomic<uint64_t>, kSlots> m_Counters{};
};

} // namespace rdasiolib
