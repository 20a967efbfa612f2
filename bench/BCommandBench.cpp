// Writing and reading command records: one 64 KiB parameter and 50 small ones, each beside a
// plain memcpy of the same bytes. A counting operator new shows the allocations per call.
#include "core/BCommand.h"
#include "support/CountingAllocator.h"
#include "support/SampleCommands.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdhelper::ByteArrayTuple;

using rdbench::LargeCommand;
using rdbench::SmallCommand;

void Serialize(benchmark::State& state, const BCommand& command)
{
    const size_t before = rdbench::g_allocations;
    for (auto _ : state) {
        ByteArrayTuple bytes = command.Serialize();
        benchmark::DoNotOptimize(bytes.data.get());
    }
    state.counters["allocs"] =
        benchmark::Counter(double(rdbench::g_allocations - before) / double(state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations()) * command.GetSerializedSize());
}

void Deserialize(benchmark::State& state, const BCommand& source)
{
    const ByteArrayTuple bytes = source.Serialize();
    BCommand command;
    const size_t before = rdbench::g_allocations;
    for (auto _ : state) {
        command.Deserialize(bytes);
        benchmark::DoNotOptimize(&command);
    }
    state.counters["allocs"] =
        benchmark::Counter(double(rdbench::g_allocations - before) / double(state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.length);
}

void Memcpy(benchmark::State& state, const BCommand& source)
{
    const ByteArrayTuple bytes = source.Serialize();
    std::vector<uint8_t> target(bytes.length);
    for (auto _ : state) {
        std::memcpy(target.data(), bytes.data.get(), bytes.length);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.length);
}

const BCommand g_large = LargeCommand();
const BCommand g_small = SmallCommand();

void BM_Serialize64K(benchmark::State& state) { Serialize(state, g_large); }
void BM_Deserialize64K(benchmark::State& state) { Deserialize(state, g_large); }
void BM_Memcpy64K(benchmark::State& state) { Memcpy(state, g_large); }
void BM_Serialize50Small(benchmark::State& state) { Serialize(state, g_small); }
void BM_Deserialize50Small(benchmark::State& state) { Deserialize(state, g_small); }
void BM_Memcpy50Small(benchmark::State& state) { Memcpy(state, g_small); }

BENCHMARK(BM_Memcpy64K);
BENCHMARK(BM_Serialize64K);
BENCHMARK(BM_Deserialize64K);
BENCHMARK(BM_Memcpy50Small);
BENCHMARK(BM_Serialize50Small);
BENCHMARK(BM_Deserialize50Small);

} // namespace

BENCHMARK_MAIN();
