// Look-ups in the relay registry, which every router command on a session other than the router
// connection and every routing step make, from one and from four threads, beside an uncontended
// std::mutex lock and unlock as the yardstick. Threads that ask for clients of different stripes
// take different locks and should scale like the yardstick; clients of one stripe share its lock.
// All readers share the one readers gauge and its linked total: from several threads those two
// atomic cache lines, not the stripe locks, set the cost of a look-up.
// The allocation count is reported per run: a look-up should allocate nothing.
#include "support/CountingAllocator.h"
#include "transport/RoutingMap.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <mutex>

namespace {

using rdasiolib::RoutingMap;

void ReportAllocations(benchmark::State& state, size_t before)
{
    state.counters["allocs"] = double(rdbench::g_allocations - before);
}

void UncontendedMutex(benchmark::State& state)
{
    // One per thread, each on a line of its own.
    struct alignas(64) Padded {
        std::mutex lock;
    };
    static Padded locks[64];
    std::mutex& mine = locks[state.thread_index() % 64].lock;
    for (auto _ : state) {
        mine.lock();
        benchmark::ClobberMemory();
        mine.unlock();
    }
}
BENCHMARK(UncontendedMutex)->Threads(1)->Threads(4)->UseRealTime();

// Each thread asks for a client of its own stripe.
void HasSessionOwnStripe(benchmark::State& state)
{
    const int32_t client = 1000 + state.thread_index();
    const size_t before = rdbench::g_allocations;
    for (auto _ : state)
        benchmark::DoNotOptimize(RoutingMap::HasSession(client, 4711));
    ReportAllocations(state, before);
}
BENCHMARK(HasSessionOwnStripe)->Threads(1)->Threads(4)->UseRealTime();

// All threads ask for clients of one stripe.
void HasSessionOneStripe(benchmark::State& state)
{
    const int32_t client = 1000 + 64 * state.thread_index();
    for (auto _ : state)
        benchmark::DoNotOptimize(RoutingMap::HasSession(client, 4711));
}
BENCHMARK(HasSessionOneStripe)->Threads(4)->UseRealTime();

void GetRoutes(benchmark::State& state)
{
    const int32_t client = 1000 + state.thread_index();
    const size_t before = rdbench::g_allocations;
    for (auto _ : state)
        benchmark::DoNotOptimize(RoutingMap::GetRoutes(client));
    ReportAllocations(state, before);
}
BENCHMARK(GetRoutes)->Threads(1)->Threads(4)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
