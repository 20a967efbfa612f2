// Receive-side parsing: a stream of V2 commands with 16 B, 1 KiB and 32 KiB payloads appended to
// the command stream parser in the 8192-byte pieces a connection reads, and parsed out again,
// beside a plain memcpy of the same bytes. Each run also times that memcpy for as many rounds and
// reports the ratio of the two rates as `of_memcpy`. The second argument picks a scrambled type
// (the parser descrambles while copying) or the unscrambled bulk type of the data streams.
#include "core/CCommand.h"
#include "transport/CommandStreamParser.h"

#include "support/MemcpyYardstick.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using rdbench::MemcpyRound;
using rdbench::ReportOfMemcpy;

using rdhelper::CCommand;
using Clock = std::chrono::steady_clock;

constexpr size_t ReadPiece = 8192;
constexpr size_t RoundTarget = 256 * 1024;

size_t FramesPerRound(uint32_t payload)
{
    return std::max<size_t>(16, RoundTarget / (payload + CCommand::V2HeaderSize));
}

std::string MakeStream(uint32_t payload, bool scrambled)
{
    std::vector<uint8_t> bytes(payload);
    for (uint32_t i = 0; i < payload; ++i)
        bytes[i] = static_cast<uint8_t>(i * 131 + 7);
    const CCommand command(scrambled ? rdhelper::CMD_DATA : rdhelper::CMD_DATA_STREAM, bytes.data(), payload);
    std::stringbuf stream;
    const size_t frames = FramesPerRound(payload);
    for (size_t n = 1; n <= frames; ++n) {
        CCommand::WriteV2Header(stream, command.GetType(), payload, static_cast<uint32_t>(n),
                                static_cast<uint32_t>(n), CCommand::FlagNumbered | CCommand::FlagAckValid);
        command.WritePayload(stream);
    }
    return stream.str();
}



void BM_ParseStream(benchmark::State& state)
{
    const auto payload = static_cast<uint32_t>(state.range(0));
    const std::string stream = MakeStream(payload, state.range(1) != 0);
    const auto* wire = reinterpret_cast<const uint8_t*>(stream.data());
    const size_t frames = FramesPerRound(payload);
    rdasiolib::CommandStreamParser parser;
    CCommand command;
    rdhelper::CCommandHeader header;
    const auto start = Clock::now();
    for (auto _ : state) {
        size_t parsed = 0;
        for (size_t at = 0; at < stream.size(); at += ReadPiece) {
            parser.Append(wire + at, std::min(ReadPiece, stream.size() - at));
            while (!parser.Parse(command, header)) {
                benchmark::DoNotOptimize(command.GetData());
                ++parsed;
            }
        }
        if (parsed != frames)
            state.SkipWithError("commands lost");
    }
    const auto parsing = Clock::now() - start;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
    ReportOfMemcpy(state, stream.size(), parsing);
}

void BM_MemcpySameBytes(benchmark::State& state)
{
    const auto payload = static_cast<uint32_t>(state.range(0));
    const size_t bytes = FramesPerRound(payload) * (payload + CCommand::V2HeaderSize);
    MemcpyRound round(bytes);
    for (auto _ : state)
        round.Run();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

} // namespace

BENCHMARK(BM_MemcpySameBytes)->Arg(16)->Arg(1024)->Arg(32768);
BENCHMARK(BM_ParseStream)->ArgsProduct({{16, 1024, 32768}, {0, 1}})->ArgNames({"payload", "scrambled"});

BENCHMARK_MAIN();
