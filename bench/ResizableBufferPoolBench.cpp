// One acquire and release of a 100,000-byte encoder buffer from the process-wide pool, beside
// malloc and free of 100 KB (the same bytes, first byte touched in both so that neither is
// optimised away), single-threaded and from four threads at once.
#include "support/RoundRates.h"

#include "screen/ResizableBufferPool.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace resizablebufferpoolbench {
namespace {

constexpr uint32_t kBytes = 100000;

void BM_Pool(benchmark::State& state)
{
    const auto pool = rdshared::ResizableBufferPool::Instance();
    for (auto _ : state) {
        auto buffer = pool->AcquireBuffer(kBytes);
        buffer->GetData()[0] = 1;
        benchmark::DoNotOptimize(buffer->GetData());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_Malloc(benchmark::State& state)
{
    for (auto _ : state) {
        auto* p = static_cast<uint8_t*>(std::malloc(kBytes));
        p[0] = 1;
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

} // namespace
} // namespace resizablebufferpoolbench

int main(int argc, char** argv)
{
    using namespace resizablebufferpoolbench;
    benchmark::Initialize(&argc, argv);
    const std::vector<rdbench::RoundEntry> entries = {
        {"pool", BM_Pool}, {"malloc", BM_Malloc}, {"pool-4-threads", BM_Pool}, {"malloc-4-threads", BM_Malloc}};
    rdbench::RegisterRounds(entries, [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry& entry) {
        run.Unit(benchmark::kNanosecond)->MinTime(0.1);
        if (entry.name.find("threads") != std::string::npos)
            run.Threads(4)->UseRealTime();
    });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto ns = [&](const char* name) { return rdbench::NanosecondsPer(reporter.Median(name)); };
    std::printf("Acquire and release of a 100,000-byte buffer (medians of %d rounds, ns per pair)\n", rdbench::kRounds);
    std::printf("  one thread:   pool %7.1f ns beside malloc/free %7.1f ns; ratio %.2f\n", ns("pool"), ns("malloc"),
                rdbench::Ratio(ns("pool"), ns("malloc")));
    std::printf("  four threads: pool %7.1f ns beside malloc/free %7.1f ns; ratio %.2f\n", ns("pool-4-threads"),
                ns("malloc-4-threads"), rdbench::Ratio(ns("pool-4-threads"), ns("malloc-4-threads")));
    benchmark::Shutdown();
    return 0;
}
