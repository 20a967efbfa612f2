// Dispatching one received IPC command to 1, 4 and 16 live handlers of its type, beside calling
// the same handlers directly through their virtual operation.
#include "core/BCommand.h"
#include "ipc/IpcCommandDispatcher.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using rdinterprocessbase::IIpcCommandHandler;
using rdinterprocessbase::IpcCommandTable;

class CountingHandler : public IIpcCommandHandler {
public:
    bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>&) override { return ++count, false; }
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
BENCHMARK(BM_Dispatch)->Arg(1)->Arg(4)->Arg(16);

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
BENCHMARK(BM_DirectVirtualCall)->Arg(1)->Arg(4)->Arg(16);

} // namespace

BENCHMARK_MAIN();
