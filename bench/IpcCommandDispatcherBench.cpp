// Dispatching one received IPC command to 1, 4 and 16 live handlers of its type, beside calling
// the same handlers directly through their virtual operation, in rounds.
#include "core/BCommand.h"
#include "ipc/IpcCommandDispatcher.h"
#include "support/RoundRates.h"

#include <benchmark/benchmark.h>

#include <cstdio>

#include <memory>
#include <vector>

namespace {

using rdinterprocessbase::IIpcCommandHandler;
using rdinterprocessbase::IpcCommandTable;

class CountingHandler : public IIpcCommandHandler {
public:
    // Never inlined: the compiler sees this as the likely target of the direct calls and would
    // otherwise put the increment in their place, so that the yardstick made no call at all.
    [[gnu::noinline]] bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>&) override
    {
        return ++count, false;
    }
    void GetCommandsToRegister(IpcCommandTable&) override {}
    uint64_t count = 0;
};

std::vector<std::shared_ptr<CountingHandler>> Handlers(int64_t count)
{
    std::vector<std::shared_ptr<CountingHandler>> handlers;
    for (int64_t i = 0; i < count; ++i)
        handlers.push_back(std::make_shared<CountingHandler>());
    return handlers;
}

void BM_Dispatch(benchmark::State& state)
{
    const auto handlers = Handlers(state.range(0));
    rdinterprocessbase::IpcCommandDispatcher dispatcher;
    for (const auto& handler : handlers)
        dispatcher.RegisterHandlerForCommand({10}, {4, handler});
    const auto command = std::make_shared<rdhelper::BCommand>(10, rdhelper::BCommand::ClassIpcControl);
    for (auto _ : state)
        benchmark::DoNotOptimize(dispatcher.DispatchCommandInternal(command));
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_DirectVirtualCall(benchmark::State& state)
{
    const auto handlers = Handlers(state.range(0));
    std::vector<std::shared_ptr<IIpcCommandHandler>> targets(handlers.begin(), handlers.end());
    const auto command = std::make_shared<rdhelper::BCommand>(10, rdhelper::BCommand::ClassIpcControl);
    for (auto _ : state) {
        bool handled = false;
        for (const auto& target : targets)
            handled |= target->HandleIpcCommand(command);
        benchmark::DoNotOptimize(handled);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const auto medians = rdbench::RunBesideYardstickByCount({1, 4, 16}, "direct", BM_Dispatch, BM_DirectVirtualCall,
                                                            [](benchmark::internal::Benchmark& run) { run.MinTime(0.2); });
    std::printf("One command dispatched beside direct virtual calls (medians of %d rounds, ns per command)\n",
                rdbench::kRounds);
    for (const rdbench::CountedMedians& at : medians)
        std::printf("  %2d handlers: ours %.2f ns, direct %.2f ns; ratio ours/direct %.2f\n", at.count,
                    rdbench::NanosecondsPer(at.ours), rdbench::NanosecondsPer(at.yardstick),
                    rdbench::Ratio(at.yardstick, at.ours));
    benchmark::Shutdown();
    return 0;
}
