// Router commands of 1 MiB: cutting them into pieces, and putting the pieces together again and
// taking the content, each beside two plain memcpy of the same bytes (the copy into the sender's
// state and the one out of it).
#include "core/LittleEndian.h"
#include "core/RouterCmd.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kSize = 1u << 20;

// One transport-command record of about 1 MiB, as content kind 2 carries it.
std::vector<uint8_t> Content()
{
    std::vector<uint8_t> content(kSize);
    rdhelper::WriteLittleEndian<uint16_t>(content.data(), rdhelper::CMD_DATA_STREAM);
    rdhelper::WriteLittleEndian<uint32_t>(content.data() + 2, kSize - 6);
    for (uint32_t i = 6; i < kSize; ++i)
        content[i] = static_cast<uint8_t>(i * 31);
    return content;
}

void BM_TwoMemcpy(benchmark::State& state)
{
    const std::vector<uint8_t> content = Content();
    std::vector<uint8_t> first(kSize), second(kSize);
    for (auto _ : state) {
        std::memcpy(first.data(), content.data(), kSize);
        std::memcpy(second.data(), first.data(), kSize);
        benchmark::DoNotOptimize(second.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}
BENCHMARK(BM_TwoMemcpy);

void BM_MakeCCommands(benchmark::State& state)
{
    const std::vector<uint8_t> content = Content();
    for (auto _ : state) {
        auto pieces = rdhelper::RouterCmd::MakeCCommands(content.data(), kSize, 2, 1,
                                                         rdhelper::RouterCmdHeader::Content_CCommand, nullptr,
                                                         std::chrono::seconds(30));
        benchmark::DoNotOptimize(pieces.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}
BENCHMARK(BM_MakeCCommands);

void BM_ReassembleAndTake(benchmark::State& state)
{
    const std::vector<uint8_t> content = Content();
    const auto pieces = rdhelper::RouterCmd::MakeCCommands(content.data(), kSize, 2, 1,
                                                           rdhelper::RouterCmdHeader::Content_CCommand, nullptr,
                                                           std::chrono::seconds(30));
    rdhelper::RouterCmd receiver;
    for (auto _ : state) {
        receiver.AddCCommands(pieces);
        rdhelper::CCommand command;
        if (!receiver.DeserializeCCmd(command))
            state.SkipWithError("not reassembled");
        benchmark::DoNotOptimize(command.GetData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}
BENCHMARK(BM_ReassembleAndTake);

} // namespace

BENCHMARK_MAIN();
