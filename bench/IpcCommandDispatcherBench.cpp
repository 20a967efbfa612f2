// Dispatching one received IPC command to 1, 4 and 16 live handlers of its type, beside calling
// the same handlers directly through their virtual operation, in rounds. The dispatch is called
// through the base class, as the GUI link calls it; "factory" handlers are made by
// MakeIpcCommandHandler (called without touching their ownership count), "shared" ones by
// make_shared (held by a strong reference through each call).
#include "core/BCommand.h"
#include "ipc/IpcCommandDispatcher.h"
#include "ipc/IpcCommandHandlerBase.h"
#include "platform/AsymmetricFence.h"
#include "support/RoundRates.h"

#include <benchmark/benchmark.h>

#include <cstdio>

#include <memory>
#include <string>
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

std::vector<std::shared_ptr<CountingHandler>> Handlers(int64_t count, bool factory)
{
    std::vector<std::shared_ptr<CountingHandler>> handlers;
    for (int64_t i = 0; i < count; ++i)
        handlers.push_back(factory ? rdinterprocessbase::MakeIpcCommandHandler<CountingHandler>()
                                   : std::make_shared<CountingHandler>());
    return handlers;
}

void Dispatch(benchmark::State& state, bool factory)
{
    const auto handlers = Handlers(state.range(0), factory);
    auto owned = std::make_unique<rdinterprocessbase::IpcCommandDispatcher>();
    rdinterprocessbase::IpcCommandDispatcher* dispatcher = owned.get();
    // The compiler must not know the dynamic type: the link calls through a base pointer.
    benchmark::DoNotOptimize(dispatcher);
    for (const auto& handler : handlers)
        dispatcher->RegisterHandlerForCommand({10}, {4, handler});
    const auto command = std::make_shared<rdhelper::BCommand>(10, rdhelper::BCommand::ClassIpcControl);
    for (auto _ : state)
        benchmark::DoNotOptimize(dispatcher->DispatchCommandInternal(command));
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_DispatchFactory(benchmark::State& state)
{
    Dispatch(state, true);
}

void BM_DispatchShared(benchmark::State& state)
{
    Dispatch(state, false);
}

void BM_DirectVirtualCall(benchmark::State& state)
{
    const auto handlers = Handlers(state.range(0), true);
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
    const std::vector<int> counts{1, 4, 16};
    const auto name = [](const char* what, int count) { return std::string(what) + "/" + std::to_string(count); };
    std::vector<rdbench::RoundEntry> entries;
    for (int count : counts) {
        entries.push_back({name("factory", count), BM_DispatchFactory});
        entries.push_back({name("shared", count), BM_DispatchShared});
        entries.push_back({name("direct", count), BM_DirectVirtualCall});
    }
    rdbench::RegisterRounds(entries, [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry& entry) {
        run.Arg(std::stoi(entry.name.substr(entry.name.rfind('/') + 1)))->MinTime(0.2);
    });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("One command dispatched beside direct virtual calls (medians of %d rounds, ns per command; "
                "the release of a handler %s)\n",
                rdbench::kRounds,
                rdplatform::AsymmetricFenceIsCheap() ? "interrupts the dispatching threads (membarrier)"
                                                     : "has no kernel barrier: dispatches fence each call");
    for (int count : counts) {
        const double factory = reporter.Median(name("factory", count));
        const double shared = reporter.Median(name("shared", count));
        const double direct = reporter.Median(name("direct", count));
        std::printf("  %2d handlers: ours %.2f ns, direct %.2f ns; ratio ours/direct %.2f"
                    "  (not made by the factory: %.2f ns, ratio %.2f)\n",
                    count, rdbench::NanosecondsPer(factory), rdbench::NanosecondsPer(direct),
                    rdbench::Ratio(direct, factory), rdbench::NanosecondsPer(shared), rdbench::Ratio(direct, shared));
    }
    benchmark::Shutdown();
    return 0;
}
