// Routing one screen command of the client thread to the remote desktop of its stream, with 1, 4
// and 16 remote desktops in the session (the last one made is the one asked for), beside the bare
// yardstick: a shared lock of a shared_mutex and a scan of a vector for the stream ID. The
// command's type is one the remote desktop ignores, so that only the routing is measured. Target:
// within 1.5 times the yardstick.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/Logging.h"
#include "gui/client/CClient.h"
#include "gui/client/CRemoteDesktop.h"
#include "../tests/support/ClientRemoteDesktop.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace screenroutingbench {
namespace {

using rdhelper::BCommand;

void BM_Routing(benchmark::State& state)
{
    rdhelper::CLogging::Instance().SetLogLevel(rdhelper::LogLevel::Critical + 1);
    const rdtest::ClientRemoteDesktop screen(nullptr, rdhelper::ParticipantIdentifier(1, 2), 100);
    const auto count = uint32_t(state.range(0));
    for (uint32_t stream = 101; stream < 100 + count; ++stream)
        screen.client->CreateRemoteDesktop(stream, nullptr, rdshared::CConnectParam::ModeRemoteControl, false);
    const uint32_t last = 100 + count - 1;
    const auto command = std::make_shared<BCommand>(uint8_t(3), BCommand::ClassSession);
    command->SetParamU32(BCommand::ParamStreamId, last);
    if (count > 1 && !screen.client->FindRemoteDesktop(last)) {
        state.SkipWithError("no remote desktop of the stream");
        return;
    }
    for (auto _ : state) {
        screen.client->DispatchToRemoteDesktop(command, last);
        benchmark::ClobberMemory();
    }
}

struct Desktop {
    uint32_t streamId;
    int32_t updateStreamId = -1;
};

void BM_SharedLockAndScan(benchmark::State& state)
{
    std::shared_mutex mutex;
    std::vector<std::shared_ptr<Desktop>> desktops;
    for (uint32_t i = 0; i < uint32_t(state.range(0)); ++i)
        desktops.push_back(std::make_shared<Desktop>(Desktop{100 + i}));
    const uint32_t last = 100 + uint32_t(state.range(0)) - 1;
    for (auto _ : state) {
        std::shared_ptr<Desktop> found;
        {
            std::shared_lock lock(mutex);
            for (const auto& desktop : desktops)
                if (desktop->streamId == last || desktop->updateStreamId == int32_t(last)) {
                    found = desktop;
                    break;
                }
        }
        benchmark::DoNotOptimize(found);
    }
}

BENCHMARK(BM_Routing)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(BM_SharedLockAndScan)->Arg(1)->Arg(4)->Arg(16);

} // namespace
} // namespace screenroutingbench

BENCHMARK_MAIN();
