// One round trip of a UDP command buffer: GetBufferForCommand of the PLC factory (a pooled buffer
// assigned the command's version 1 frame, in a new handle) and dropping the handle (the buffer
// reset and pooled again), beside the yardstick: new and delete of the frame's bytes with a memcpy
// of the frame into them; and, to show what the pool saves, the same buffer made and freed
// without it. Data-stream commands, whose payload is not scrambled, of a small, a full small-class
// (1008-byte frame) and a large frame.
#include "support/RoundRates.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "transport/UdpCmdBufferFactory.h"
#include "transport/UdpCmdBufferPlc.h"
#include "transport/UdpStatistics.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace udpcmdbufferbench {
namespace {

rdhelper::CCommand CommandOfFrame(std::size_t frameSize)
{
    const std::vector<uint8_t> payload(frameSize - rdhelper::CCommand::V1HeaderSize, 0x5A);
    return rdhelper::CCommand(rdhelper::CMD_DATA_STREAM, payload.data(), static_cast<uint32_t>(payload.size()));
}

void BM_Buffer(benchmark::State& state)
{
    rdasiolib::UdpStatistics statistics(rdasiolib::UdpStatistics::kConnectionInterval);
    const auto factory = std::make_shared<rdasiolib::UdpCmdBufferFactoryPlc>(statistics);
    const rdhelper::CCommand command = CommandOfFrame(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto buffer = factory->GetBufferForCommand(command);
        benchmark::DoNotOptimize(buffer->Data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_Unpooled(benchmark::State& state)
{
    const rdhelper::CCommand command = CommandOfFrame(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto buffer = std::make_shared<rdasiolib::UdpCmdBufferPlc>(command);
        benchmark::DoNotOptimize(buffer->Data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_NewDelete(benchmark::State& state)
{
    std::vector<uint8_t> frame;
    CommandOfFrame(static_cast<std::size_t>(state.range(0))).WriteV1ToBuffer(frame);
    for (auto _ : state) {
        auto* bytes = new uint8_t[frame.size()];
        std::memcpy(bytes, frame.data(), frame.size());
        benchmark::DoNotOptimize(bytes);
        benchmark::ClobberMemory();
        delete[] bytes;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

constexpr int64_t kFrames[] = {64, 1008, 8000};

} // namespace
} // namespace udpcmdbufferbench

int main(int argc, char** argv)
{
    using namespace udpcmdbufferbench;
    benchmark::Initialize(&argc, argv);
    std::vector<rdbench::RoundEntry> entries;
    for (const int64_t frame : kFrames) {
        entries.push_back({"buffer-" + std::to_string(frame), BM_Buffer});
        entries.push_back({"new-" + std::to_string(frame), BM_NewDelete});
        entries.push_back({"unpooled-" + std::to_string(frame), BM_Unpooled});
    }
    rdbench::RegisterRounds(entries, [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry& entry) {
        run.Arg(std::stoll(entry.name.substr(entry.name.find('-') + 1)))->Unit(benchmark::kNanosecond)->MinTime(0.1);
    });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto ns = [&](const std::string& name) { return rdbench::NanosecondsPer(reporter.Median(name)); };
    std::printf("UDP command buffer round trip (medians of %d rounds, ns per round trip; target: within 2x)\n", rdbench::kRounds);
    for (const int64_t frame : kFrames) {
        const std::string size = std::to_string(frame);
        std::printf("  %5lld-byte frame: GetBufferForCommand + drop %7.1f ns beside new/delete + memcpy %7.1f ns; ratio %.2f"
                    " (a buffer made and freed without the pool: %7.1f ns)\n",
                    static_cast<long long>(frame), ns("buffer-" + size), ns("new-" + size),
                    rdbench::Ratio(ns("buffer-" + size), ns("new-" + size)), ns("unpooled-" + size));
    }
    benchmark::Shutdown();
    return 0;
}
