// The memcpy yardstick of the framing and parsing benchmarks: the bytes of one round copied once,
// and the ratio counter "of_memcpy" (memcpy time over the measured loop's time, for the same
// number of rounds).
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace rdbench {

class MemcpyRound {
public:
    explicit MemcpyRound(size_t bytes) : m_source(bytes, 0x5A), m_destination(bytes) {}
    void Run()
    {
        std::memcpy(m_destination.data(), m_source.data(), m_source.size());
        benchmark::ClobberMemory();
    }

private:
    std::vector<uint8_t> m_source;
    std::vector<uint8_t> m_destination;
};

inline void ReportOfMemcpy(benchmark::State& state, size_t bytes, std::chrono::steady_clock::duration measured)
{
    MemcpyRound round(bytes);
    round.Run();
    const auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < static_cast<int64_t>(state.iterations()); ++i)
        round.Run();
    const std::chrono::duration<double> copying = std::chrono::steady_clock::now() - start;
    state.counters["of_memcpy"] = copying.count() / std::chrono::duration<double>(measured).count();
}

} // namespace rdbench
