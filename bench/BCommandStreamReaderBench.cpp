// Commands per second out of the stream command reader: a stream of serialised command records
// (one 64 KiB parameter, or 50 small ones) arrives in packets of 1400 bytes, plain or deflated, and
// is drained after every packet. The yardstick is parsing the same records one after another from
// one buffer (BCommand::TryDeserialize). A counting operator new shows the allocations per command.
#include "core/BCommand.h"
#include "core/BCommandStreamReader.h"
#include "core/CStreamData.h"
#include "support/CountingAllocator.h"
#include "support/SampleCommands.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdhelper::BCommandStreamReader;
using rdhelper::CStreamData;

constexpr uint32_t PacketSize = 1400;

using rdbench::LargeCommand;
using rdbench::SmallCommand;

// `count` copies of the command back to back, as the sender's stream buffer holds them, deflated
// with one flush per command when asked.
std::vector<uint8_t> Stream(const BCommand& command, int count, bool deflated)
{
    CStreamData sender(deflated ? CStreamData::ModeDeflate : CStreamData::ModePlain, 2, 1u << 30);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; ++i) {
        command.SerializeToStreamData(sender);
        const size_t had = bytes.size();
        bytes.resize(had + sender.GetLength());
        sender.Read(bytes.data() + had, sender.GetLength());
    }
    return bytes;
}

void Reader(benchmark::State& state, const BCommand& command, int count, bool deflated)
{
    const std::vector<uint8_t> stream = Stream(command, count, deflated);
    auto buffer = std::make_shared<CStreamData>(deflated ? CStreamData::ModeInflate : CStreamData::ModePlain, 2);
    BCommandStreamReader reader(buffer);
    size_t allocations = 0;
    for (auto _ : state) {
        const size_t before = rdbench::g_allocations;
        int got = 0;
        for (size_t at = 0; at < stream.size(); at += PacketSize) {
            reader.Append(stream.data() + at, uint32_t(std::min<size_t>(PacketSize, stream.size() - at)));
            while (auto next = reader.GetNextCommand()) {
                benchmark::DoNotOptimize(next.get());
                ++got;
            }
        }
        allocations += rdbench::g_allocations - before;
        if (got != count)
            state.SkipWithError("commands lost");
        state.PauseTiming();
        reader.Reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(count) * command.GetSerializedSize());
    state.counters["allocs/cmd"] = benchmark::Counter(double(allocations) / double(state.iterations() * count));
}

void Parse(benchmark::State& state, const BCommand& command, int count)
{
    const std::vector<uint8_t> stream = Stream(command, count, false);
    size_t allocations = 0;
    for (auto _ : state) {
        const size_t before = rdbench::g_allocations;
        for (size_t at = 0; at < stream.size();) {
            auto parsed = std::make_shared<BCommand>();
            at += size_t(parsed->TryDeserialize(stream.data() + at, int32_t(stream.size() - at)));
            benchmark::DoNotOptimize(parsed.get());
        }
        allocations += rdbench::g_allocations - before;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(count) * command.GetSerializedSize());
    state.counters["allocs/cmd"] = benchmark::Counter(double(allocations) / double(state.iterations() * count));
}

const BCommand g_large = LargeCommand();
const BCommand g_small = SmallCommand();

void BM_Parse64K(benchmark::State& state) { Parse(state, g_large, 16); }
void BM_Reader64K(benchmark::State& state) { Reader(state, g_large, 16, false); }
void BM_ReaderDeflated64K(benchmark::State& state) { Reader(state, g_large, 16, true); }
void BM_Parse50Small(benchmark::State& state) { Parse(state, g_small, 1000); }
void BM_Reader50Small(benchmark::State& state) { Reader(state, g_small, 1000, false); }
void BM_ReaderDeflated50Small(benchmark::State& state) { Reader(state, g_small, 1000, true); }

BENCHMARK(BM_Parse64K);
BENCHMARK(BM_Reader64K);
BENCHMARK(BM_ReaderDeflated64K);
BENCHMARK(BM_Parse50Small);
BENCHMARK(BM_Reader50Small);
BENCHMARK(BM_ReaderDeflated50Small);

} // namespace

BENCHMARK_MAIN();
