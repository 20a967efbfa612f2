// Ours and a yardstick timed in alternating short batches, so that a change of the machine's speed
// (a busy neighbour, a clock step) meets both within a millisecond of each other: the median of
// the batch groups' ratios is far steadier than a ratio of two separate runs' rates on a shared
// machine. Each benchmark iteration is one group in the order ours, yardstick, yardstick, ours:
// whichever side runs second finds the caches warmed by the first (the same input, code paths the
// other took), and the mirrored order gives that to each side once.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace rdbench {

// No step between calls of ours: its batch is timed as a whole, as the yardstick's is.
struct NoUntimedStep {
    void operator()() const {}
};

// Times the groups ours, yardstick, yardstick, ours (each timed batch returns its own time), sets
// "ours_over_yardstick" to the median of the groups' ratios and returns ours' total time.
template <class OursBatch, class YardstickBatch>
std::chrono::steady_clock::duration TimePairedGroups(benchmark::State& state, OursBatch&& oursBatch,
                                                    YardstickBatch&& yardstickBatch)
{
    using Clock = std::chrono::steady_clock;
    std::vector<double> ratios;
    Clock::duration oursTotal{};
    for (auto _ : state) {
        Clock::duration oursTime = oursBatch();
        const Clock::duration yardstickTime = yardstickBatch() + yardstickBatch();
        oursTime += oursBatch();
        oursTotal += oursTime;
        if (oursTime.count() > 0)
            ratios.push_back(std::chrono::duration<double>(yardstickTime) / std::chrono::duration<double>(oursTime));
    }
    if (!ratios.empty()) {
        std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
        state.counters["ours_over_yardstick"] = ratios[ratios.size() / 2];
    }
    return oursTotal;
}

// Sets "ours_over_yardstick" (the yardstick's time over ours: above 1 is faster than the
// yardstick) and the bytes processed by ours. `untimed` runs after each call of ours, outside its
// time: what a round needs before the next (a write's completion) but the yardstick does not
// stand for.
template <class Ours, class Yardstick, class Untimed>
void RunPairedBatches(benchmark::State& state, int callsPerBatch, int64_t bytesPerCall, Ours&& ours,
                      Yardstick&& yardstick, Untimed&& untimed)
{
    using Clock = std::chrono::steady_clock;
    const auto oursBatch = [&] {
        if constexpr (std::is_same_v<std::decay_t<Untimed>, NoUntimedStep>) {
            const auto start = Clock::now();
            for (int i = 0; i < callsPerBatch; ++i)
                ours();
            return Clock::now() - start;
        }
        Clock::duration spent{};
        for (int i = 0; i < callsPerBatch; ++i) {
            const auto start = Clock::now();
            ours();
            spent += Clock::now() - start;
            untimed();
        }
        return spent;
    };
    const auto yardstickBatch = [&] {
        const auto start = Clock::now();
        for (int i = 0; i < callsPerBatch; ++i)
            yardstick();
        return Clock::now() - start;
    };
    // Both warm before the first timed group.
    ours();
    untimed();
    yardstick();
    const Clock::duration oursTotal = TimePairedGroups(state, oursBatch, yardstickBatch);
    const double seconds = std::chrono::duration<double>(oursTotal).count();
    if (seconds > 0)
        state.counters["ours_bytes_per_second"] =
            double(state.iterations()) * 2 * callsPerBatch * double(bytesPerCall) / seconds;
}

template <class Ours, class Yardstick>
void RunPairedBatches(benchmark::State& state, int callsPerBatch, int64_t bytesPerCall, Ours&& ours,
                      Yardstick&& yardstick)
{
    RunPairedBatches(state, callsPerBatch, bytesPerCall, ours, yardstick, NoUntimedStep{});
}

} // namespace rdbench
