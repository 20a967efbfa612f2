// SlidingHistogram<int>::Push into a full window of 500 values (the oldest leaves, the newest
// enters the histogram) beside a std::deque push and pop with a std::map<int, int> update for
// both values, in alternating batches. Target: within 2 times.
#include "media/stats/SlidingHistogram.h"

#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include <benchmark/benchmark.h>

#include <deque>
#include <map>
#include <random>
#include <vector>

namespace {

constexpr int kCallsPerBatch = 1000;
constexpr int kWindow = 500;

std::vector<int> Delays()
{
    std::mt19937 random(5);
    std::normal_distribution<double> delay(4.0, 2.0);
    std::vector<int> values(4096);
    for (int& value : values)
        value = std::max(0, int(delay(random)));
    return values;
}

void BM_SlidingShift(benchmark::State& state)
{
    const std::vector<int> values = Delays();
    rdmultimedia::SlidingHistogram<int> window;
    window.GetHistogram().SetBinWidth(1);
    window.SetCapacity(kWindow);
    std::deque<int> plain;
    std::map<int, int> counts;
    for (int i = 0; i < kWindow; ++i) {
        window.Push(values[size_t(i)]);
        plain.push_back(values[size_t(i)]);
        ++counts[values[size_t(i)]];
    }
    size_t next = kWindow;
    size_t nextPlain = kWindow;
    rdbench::RunPairedBatches(
        state, kCallsPerBatch, 0, [&] { window.Push(values[next++ & 4095]); },
        [&] {
            --counts[plain.front()];
            plain.pop_front();
            const int value = values[nextPlain++ & 4095];
            plain.push_back(value);
            ++counts[value];
            benchmark::DoNotOptimize(counts);
        });
    benchmark::DoNotOptimize(window.GetHistogram().GetSampleCount());
    state.counters["window"] = double(window.GetWindow().GetSize());
}

} // namespace

BENCHMARK(BM_SlidingShift)->Iterations(500);

int main(int argc, char** argv)
{
    return rdbench::RunWithTargets(
        argc, argv, {{"BM_SlidingShift", "SlidingHistogram push over 500 values beside a std::deque and std::map", 2.0}});
}
