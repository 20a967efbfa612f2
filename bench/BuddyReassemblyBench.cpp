// A buddy command of nearly 16 MiB put back together from its 509 plain pieces by the keep-alive
// channel's handler: every piece reads the command again with everything held so far, and with
// 254 parameters of 64 KiB each read meets all the parameters that have arrived. Beside one memcpy
// of 16 MiB.
#include "../tests/support/BuddyCommands.h"
#include "../tests/support/SilentRemoteSession.h"
#include "core/CLogging.h"
#include "core/LittleEndian.h"
#include "network/CProcessCommandHandlerKeepAliveClient.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using Handler = rdnetwork::CProcessCommandHandlerKeepAliveClient;
constexpr uint32_t kSize = Handler::kMaxPendingBuddyData;

// A record's wire form: `count` parameters of `length` bytes.
rdtest::BuddyBytes Wire(uint32_t count, uint32_t length)
{
    rdtest::BuddyBytes wire{5, uint8_t(count)};
    for (uint32_t id = 1; id <= count; ++id) {
        wire.push_back(uint8_t(id));
        uint8_t size[4];
        rdhelper::WriteLittleEndian(size, length);
        wire.insert(wire.end(), size, size + 4);
        wire.resize(wire.size() + length, uint8_t(id));
    }
    return wire;
}

void BM_ReassembleManyParameters(benchmark::State& state)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    const rdtest::BuddyBytes wire = Wire(254, 64 * 1024);
    const auto pieces = rdtest::PlainBuddyPieces(wire);
    rdtest::SilentRemoteSession remote;
    for (auto _ : state) {
        Handler handler(remote, nullptr, nullptr, nullptr, nullptr, nullptr);
        for (const rdhelper::CCommand& piece : pieces)
            handler.ProcessBuddyCommand(piece, -1);
        if (handler.PendingBuddyLength() != 0)
            state.SkipWithError("the command was not put together");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(wire.size()));
}
BENCHMARK(BM_ReassembleManyParameters)->Unit(benchmark::kMillisecond);

void BM_Memcpy16MiB(benchmark::State& state)
{
    std::vector<uint8_t> source(kSize, 0x5A), destination(kSize);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), kSize);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}
BENCHMARK(BM_Memcpy16MiB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
