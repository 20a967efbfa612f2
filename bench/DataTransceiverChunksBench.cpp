// A data-transceiver package on its way: the Chunks command built around a package that the
// transmitter has read, serialised for the session's socket, and on the other side parsed from
// the received bytes and classified by the sink. Commands of 32 255 bytes (a default package) and
// of 1 032 160 bytes (the largest dynamic package) beside a memcpy of the payload in the same run:
// `of_memcpy` is the memcpy's time over the row's (target: 0.67 or more, within 1.5x). The path
// copies the payload once, into the serialised buffer; the package goes into the command and the
// parsed parameters point into the received bytes without copies.
#include "data/DataTransceiverPackets.h"

#include "support/MemcpyYardstick.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

namespace {

namespace dt = rddatatransceiver;
using rdbench::ReportOfMemcpy;
using rdhelper::BCommand;
using rdhelper::ByteArrayTuple;
using Clock = std::chrono::steady_clock;

const dt::PrivateStreamHeader kHeader{9, 5, 1, 3};

// The package that makes a Chunks command of `commandBytes` bytes.
ByteArrayTuple Package(uint32_t commandBytes)
{
    const uint32_t overhead = dt::MakeDataPackage(kHeader, {}).GetSerializedSize() + BCommand::EntryHeaderSize;
    auto package = ByteArrayTuple::Allocate(commandBytes - overhead);
    for (uint32_t i = 0; i < package.length; ++i)
        package.data[i] = uint8_t(i * 131 + 7);
    return package;
}

void BM_ChunksSerialise(benchmark::State& state)
{
    const uint32_t size = uint32_t(state.range(0));
    const ByteArrayTuple package = Package(size);
    if (dt::MakeDataPackage(kHeader, package).GetSerializedSize() != size)
        state.SkipWithError("wrong command size");
    const auto start = Clock::now();
    for (auto _ : state) {
        const ByteArrayTuple bytes = dt::MakeDataPackage(kHeader, package).Serialize();
        benchmark::DoNotOptimize(bytes.data.get());
    }
    const auto measured = Clock::now() - start;
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
    ReportOfMemcpy(state, package.length, measured);
}

// Parsing shares the received bytes: its time does not grow with the payload, so it has no memcpy
// of its own beside it (as many megabyte copies as parses would take minutes).
void BM_ChunksParse(benchmark::State& state)
{
    const uint32_t size = uint32_t(state.range(0));
    const ByteArrayTuple bytes = dt::MakeDataPackage(kHeader, Package(size)).Serialize();
    for (auto _ : state) {
        BCommand command;
        if (command.TryDeserializeShared(bytes) != int32_t(size))
            state.SkipWithError("not parsed");
        const auto packet = dt::ReadSinkPacket(command, nullptr);
        benchmark::DoNotOptimize(packet->data.data.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

void BM_ChunksSerialiseAndParse(benchmark::State& state)
{
    const uint32_t size = uint32_t(state.range(0));
    const ByteArrayTuple package = Package(size);
    const auto start = Clock::now();
    for (auto _ : state) {
        const ByteArrayTuple bytes = dt::MakeDataPackage(kHeader, package).Serialize();
        BCommand command;
        if (command.TryDeserializeShared(bytes) != int32_t(size))
            state.SkipWithError("not parsed");
        const auto packet = dt::ReadSinkPacket(command, nullptr);
        benchmark::DoNotOptimize(packet->data.data.get());
    }
    const auto measured = Clock::now() - start;
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
    ReportOfMemcpy(state, package.length, measured);
}

// As above, but written into one send buffer that every round reuses, as a socket's buffer is:
// what is left beside the memcpy is then the command's own building and reading.
void BM_ChunksSerialiseIntoBufferAndParse(benchmark::State& state)
{
    const uint32_t size = uint32_t(state.range(0));
    const ByteArrayTuple package = Package(size);
    const ByteArrayTuple buffer = ByteArrayTuple::Allocate(size);
    const auto start = Clock::now();
    for (auto _ : state) {
        const auto command = dt::MakeDataPackage(kHeader, package);
        if (command.GetWritableSize() != size)
            state.SkipWithError("wrong command size");
        command.SerializeInto(buffer.data.get());
        BCommand parsed;
        if (parsed.TryDeserializeShared(buffer) != int32_t(size))
            state.SkipWithError("not parsed");
        const auto packet = dt::ReadSinkPacket(parsed, nullptr);
        benchmark::DoNotOptimize(packet->data.data.get());
    }
    const auto measured = Clock::now() - start;
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
    ReportOfMemcpy(state, package.length, measured);
}

BENCHMARK(BM_ChunksSerialise)->Arg(32255)->Arg(1032160);
BENCHMARK(BM_ChunksParse)->Arg(32255)->Arg(1032160);
BENCHMARK(BM_ChunksSerialiseAndParse)->Arg(32255)->Arg(1032160);
BENCHMARK(BM_ChunksSerialiseIntoBufferAndParse)->Arg(32255)->Arg(1032160);

} // namespace

BENCHMARK_MAIN();
