// Writing and reading command records: one 64 KiB parameter and 50 small ones, each beside a
// plain memcpy of the same bytes, in rounds. A counting operator new shows the allocations per
// call; main prints the medians, their ratio to memcpy and the allocations.
#include "core/BCommand.h"
#include "support/CountingAllocator.h"
#include "support/RoundRates.h"
#include "support/SampleCommands.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdhelper::ByteArrayTuple;

using rdbench::LargeCommand;
using rdbench::SmallCommand;

// Allocations are the growth of the global counter across the whole loop, divided by the
// iterations. The result is stored under "allocs", the key AllocationReporter searches for.
void Serialize(benchmark::State& state, const BCommand& command)
{
    const size_t before = rdbench::g_allocations;
    for (auto _ : state) {
        ByteArrayTuple bytes = command.Serialize();
        benchmark::DoNotOptimize(bytes.data.get());
    }
    state.counters["allocs"] =
        benchmark::Counter(double(rdbench::g_allocations - before) / double(state.iterations()));
    // The rate reporter reads bytes per second, which comes from this total; main later divides it
    // by the record's size to get back to calls.
    state.SetBytesProcessed(int64_t(state.iterations()) * command.GetSerializedSize());
}

void Deserialize(benchmark::State& state, const BCommand& source)
{
    // Serialised before the counter is read, so that this buffer's allocations are not charged to
    // parsing.
    const ByteArrayTuple bytes = source.Serialize();
    // One command object takes every parse, so from the second iteration on each call reads into
    // an object that already holds the same record. The figures therefore include replacing the
    // old contents, unlike a parse into a new object.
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
    // Allocated once outside the loop, so the yardstick is the copy alone, whereas serialising
    // yields a new ByteArrayTuple per call.
    std::vector<uint8_t> target(bytes.length);
    for (auto _ : state) {
        std::memcpy(target.data(), bytes.data.get(), bytes.length);
        benchmark::DoNotOptimize(target.data());
        // Makes the compiler treat the copied bytes as observed, so it cannot drop or merge the
        // copies of successive iterations.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.length);
}

// Shared by the runs and by main, which takes the record size from them. They are const, so every
// round works on the same record.
const BCommand g_large = LargeCommand();
const BCommand g_small = SmallCommand();

void BM_Serialize64K(benchmark::State& state) { Serialize(state, g_large); }
void BM_Deserialize64K(benchmark::State& state) { Deserialize(state, g_large); }
void BM_Memcpy64K(benchmark::State& state) { Memcpy(state, g_large); }
void BM_Serialize50Small(benchmark::State& state) { Serialize(state, g_small); }
void BM_Deserialize50Small(benchmark::State& state) { Deserialize(state, g_small); }
void BM_Memcpy50Small(benchmark::State& state) { Memcpy(state, g_small); }

// The rate reporter that also keeps the allocations per call of each entry (the last round's).
class AllocationReporter : public rdbench::RateReporter {
public:
    AllocationReporter() : RateReporter("bytes_per_second") {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // The base class must see the runs too, since Median in main relies on the rates it
        // gathers.
        RateReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto allocs = run.counters.find("allocs");
            // The memcpy entries set no such counter and are passed over.
            if (allocs == run.counters.end())
                continue;
            const std::string name = run.benchmark_name();
            // Cuts the round off the name, so "serialize-64K/round:2" is stored as "serialize-64K"
            // and each later round overwrites the earlier one. A name without that part is kept
            // whole, because substr then gets npos.
            m_Allocations[name.substr(0, name.find("/round:"))] = allocs->second.value;
        }
    }
    // Looking up an unknown name inserts it with 0, so a misspelt name would print as no
    // allocations; this is also why the method is not const.
    double Allocations(const std::string& name) { return m_Allocations[name]; }

private:
    std::map<std::string, double> m_Allocations;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // The names must stay in step with the loop in main, which builds them from "memcpy-",
    // "serialize-" or "deserialize-" and the size label.
    rdbench::RegisterRounds({{"memcpy-64K", BM_Memcpy64K},
                             {"serialize-64K", BM_Serialize64K},
                             {"deserialize-64K", BM_Deserialize64K},
                             {"memcpy-50small", BM_Memcpy50Small},
                             {"serialize-50small", BM_Serialize50Small},
                             {"deserialize-50small", BM_Deserialize50Small}},
                            [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
                                run.Unit(benchmark::kNanosecond)->MinTime(0.1);
                            });
    AllocationReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("Command records beside memcpy of their bytes (medians of %d rounds; ns per call)\n", rdbench::kRounds);
    for (const auto& [size, command] : {std::pair{"64K", &g_large}, std::pair{"50small", &g_small}}) {
        // The rates are bytes per second of the same record, so their ratio is the time ratio.
        const double bytes = command->GetSerializedSize();
        // Bytes per second over bytes per record gives records per second, which is then turned
        // into ns per call. For a record of 64000 bytes, 6.4e9 bytes per second is 100000 calls
        // per second, or 10000 ns each.
        const auto ns = [&](const std::string& name) { return rdbench::NanosecondsPer(reporter.Median(name) / bytes); };
        // Both directions of one size are measured against the same memcpy entry.
        const std::string yardstick = std::string("memcpy-") + size;
        for (const char* what : {"serialize-", "deserialize-"}) {
            const std::string name = what + std::string(size);
            std::printf("  %-20s %9.1f ns beside memcpy %7.1f ns; ratio %6.2f; allocations per call %.2f\n",
                        name.c_str(), ns(name), ns(yardstick), rdbench::Ratio(ns(name), ns(yardstick)),
                        reporter.Allocations(name));
        }
    }
    benchmark::Shutdown();
    return 0;
}
