// Updates of the transport statistics, which sit on the hot path of every read and write, beside
// one std::atomic fetch_add as the yardstick: adding to a total, a gauge with a linked total (two
// atomic steps), and a scoped gauge. Each update should cost about one fetch_add (two for a linked
// gauge) and allocate nothing; the allocation count is reported per run.
#include "support/CountingAllocator.h"
#include "transport/CAsioStatistics.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

namespace {

using rdasiolib::CAsioStatistics;

void ReportAllocations(benchmark::State& state, size_t before)
{
    state.counters["allocs"] = double(rdbench::g_allocations - before);
}

void AtomicFetchAdd(benchmark::State& state)
{
    std::atomic<uint64_t> value{0};
    const size_t before = rdbench::g_allocations;
    for (auto _ : state)
        benchmark::DoNotOptimize(value.fetch_add(1400, std::memory_order_relaxed));
    ReportAllocations(state, before);
}
BENCHMARK(AtomicFetchAdd);

void AddToTotal(benchmark::State& state)
{
    CAsioStatistics statistics;
    const size_t before = rdbench::g_allocations;
    for (auto _ : state) {
        statistics.AddToTotal(CAsioStatistics::Total_TransferRateO, 1400);
        benchmark::ClobberMemory();
    }
    ReportAllocations(state, before);
}
BENCHMARK(AddToTotal);

void GaugeUpAndDown(benchmark::State& state)
{
    CAsioStatistics statistics;
    const size_t before = rdbench::g_allocations;
    for (auto _ : state) {
        benchmark::DoNotOptimize(statistics.IncrementGauge(CAsioStatistics::Gauge_ConnectionCount));
        benchmark::DoNotOptimize(statistics.DecrementGauge(CAsioStatistics::Gauge_ConnectionCount));
    }
    ReportAllocations(state, before);
}
BENCHMARK(GaugeUpAndDown);

void LinkedGaugeUpAndDown(benchmark::State& state)
{
    CAsioStatistics statistics;
    const size_t before = rdbench::g_allocations;
    for (auto _ : state) {
        benchmark::DoNotOptimize(statistics.IncrementGauge(CAsioStatistics::Gauge_RoutingMapClients));
        benchmark::DoNotOptimize(statistics.DecrementGauge(CAsioStatistics::Gauge_RoutingMapClients));
    }
    ReportAllocations(state, before);
}
BENCHMARK(LinkedGaugeUpAndDown);

void ScopedGauge(benchmark::State& state)
{
    CAsioStatistics statistics;
    const size_t before = rdbench::g_allocations;
    for (auto _ : state) {
        CAsioStatistics::ScopedGauge reading(statistics, CAsioStatistics::Gauge_RoutingMapConcurrentReaders, 1);
        benchmark::ClobberMemory();
    }
    ReportAllocations(state, before);
}
BENCHMARK(ScopedGauge);

// Contended, as when several threads count at once.
void AddToTotalThreaded(benchmark::State& state)
{
    static CAsioStatistics statistics;
    for (auto _ : state)
        statistics.AddToTotal(CAsioStatistics::Total_TransferRateI, 1400);
}
BENCHMARK(AddToTotalThreaded)->Threads(2);

void AtomicFetchAddThreaded(benchmark::State& state)
{
    static std::atomic<uint64_t> value{0};
    for (auto _ : state)
        value.fetch_add(1400, std::memory_order_relaxed);
}
BENCHMARK(AtomicFetchAddThreaded)->Threads(2);

} // namespace

BENCHMARK_MAIN();
