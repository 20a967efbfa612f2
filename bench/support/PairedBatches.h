// Ours and a yardstick timed in alternating short batches, so that a change of the machine's speed
// (a busy neighbour, a clock step) meets both within a millisecond of each other: the median of
// the batch pairs' ratios is far steadier than a ratio of two separate runs' rates on a shared
// machine. Each benchmark iteration is one pair of batches.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace rdbench {

inline void ReportPairedRates(benchmark::State& state, std::vector<double>& ratios,
                              std::chrono::steady_clock::duration oursTotal, int callsPerBatch, int64_t bytesPerCall)
{
    if (!ratios.empty()) {
        std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
        state.counters["ours_over_yardstick"] = ratios[ratios.size() / 2];
    }
    const double seconds = std::chrono::duration<double>(oursTotal).count();
    if (seconds > 0)
        state.counters["ours_bytes_per_second"] =
            double(state.iterations()) * callsPerBatch * double(bytesPerCall) / seconds;
}

// Sets "ours_over_yardstick" (the yardstick's time over ours: above 1 is faster than the
// yardstick) and the bytes processed by ours.
template <class Ours, class Yardstick>
void RunPairedBatches(benchmark::State& state, int callsPerBatch, int64_t bytesPerCall, Ours&& ours,
                      Yardstick&& yardstick)
{
    using Clock = std::chrono::steady_clock;
    std::vector<double> ratios;
    Clock::duration oursTotal{};
    // Both warm before the first timed pair.
    ours();
    yardstick();
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < callsPerBatch; ++i)
            ours();
        const auto middle = Clock::now();
        for (int i = 0; i < callsPerBatch; ++i)
            yardstick();
        const auto end = Clock::now();
        oursTotal += middle - start;
        const double oursTime = std::chrono::duration<double>(middle - start).count();
        const double yardstickTime = std::chrono::duration<double>(end - middle).count();
        if (oursTime > 0)
            ratios.push_back(yardstickTime / oursTime);
    }
    ReportPairedRates(state, ratios, oursTotal, callsPerBatch, bytesPerCall);
}

// The same with `untimed` run after each call of ours, outside its time: what a round needs
// before the next (a write's completion) but what the yardstick does not stand for.
template <class Ours, class Yardstick, class Untimed>
void RunPairedBatches(benchmark::State& state, int callsPerBatch, int64_t bytesPerCall, Ours&& ours,
                      Yardstick&& yardstick, Untimed&& untimed)
{
    using Clock = std::chrono::steady_clock;
    std::vector<double> ratios;
    Clock::duration oursTotal{};
    ours();
    untimed();
    yardstick();
    for (auto _ : state) {
        Clock::duration oursBatch{};
        for (int i = 0; i < callsPerBatch; ++i) {
            const auto start = Clock::now();
            ours();
            oursBatch += Clock::now() - start;
            untimed();
        }
        const auto middle = Clock::now();
        for (int i = 0; i < callsPerBatch; ++i)
            yardstick();
        const auto end = Clock::now();
        oursTotal += oursBatch;
        const double oursTime = std::chrono::duration<double>(oursBatch).count();
        if (oursTime > 0)
            ratios.push_back(std::chrono::duration<double>(end - middle).count() / oursTime);
    }
    ReportPairedRates(state, ratios, oursTotal, callsPerBatch, bytesPerCall);
}

} // namespace rdbench
