// PeriodicCountSignal::CountEvent and Tick once per voice packet with a period of 10 and a slot on
// each signal (as the arrival statistics hold it), beside a plain counter that hands its window's
// count and average to a std::function every 10 packets, in alternating batches. Target: within
// 3 times.
#include "media/stats/PeriodicCountSignal.h"

#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include <benchmark/benchmark.h>

#include <functional>

namespace {

constexpr int kCallsPerBatch = 1000;

void BM_PeriodicCountSignal(benchmark::State& state)
{
    rdmultimedia::PeriodicCountSignal signal;
    signal.SetPeriod(10);
    unsigned long total = 0;
    double averages = 0;
    signal.connect([&](unsigned long count) { total += count; });
    signal.Average().connect([&](rdmultimedia::OptionalValue<double> average) { averages += average.value; });

    uint32_t events = 0;
    uint32_t ticks = 0;
    unsigned long plainTotal = 0;
    double plainAverages = 0;
    const std::function<void(unsigned long, double)> report = [&](unsigned long count, double average) {
        plainTotal += count;
        plainAverages += average;
    };
    rdbench::RunPairedBatches(
        state, kCallsPerBatch, 0,
        [&] {
            signal.CountEvent();
            signal.Tick();
        },
        [&] {
            ++events;
            if (++ticks == 10) {
                report(events, double(events) / ticks);
                events = ticks = 0;
            }
            benchmark::DoNotOptimize(events);
        });
    benchmark::DoNotOptimize(total);
    benchmark::DoNotOptimize(averages);
    benchmark::DoNotOptimize(plainTotal);
    benchmark::DoNotOptimize(plainAverages);
}

} // namespace

BENCHMARK(BM_PeriodicCountSignal)->Iterations(500);

int main(int argc, char** argv)
{
    return rdbench::RunWithTargets(
        argc, argv, {{"BM_PeriodicCountSignal", "PeriodicCountSignal per voice packet beside a plain counter", 3.0}});
}
