// The service's pending lists: 10 000 commands kept for processes that have not come, then
// flushed as each becomes ready, beside pushing as many copies onto a std::deque and popping
// them ("deque"). "spread" keeps them in 40 OS sessions of 250 (within the bound of one list),
// "bounded" sends all 10 000 to one OS session, where the oldest go as the bound is reached.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "network/PendingCommandQueue.h"

#include "support/RoundRates.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <deque>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdnetwork::PendingCommandQueue;

constexpr int kCommands = 10000;
constexpr uint32_t kQueueBenchDesktop = 4;

BCommand QueuedCommand(uint32_t rdSessionId)
{
    BCommand command(50, BCommand::ClassSessionControl);
    command.SetParamU32(252, rdSessionId);
    command.SetParamString(2, L"a few words of payload");
    return command;
}

void BM_PendingSpread(benchmark::State& state)
{
    const BCommand command = QueuedCommand(7);
    constexpr int kSessions = 40;
    for (auto _ : state) {
        PendingCommandQueue queue;
        for (int i = 0; i < kCommands; ++i)
            queue.Push(1000 + i % kSessions, command, kQueueBenchDesktop, 0);
        std::size_t flushed = 0;
        for (int session = 0; session < kSessions; ++session)
            flushed += queue.TakeDue(1000 + session, kQueueBenchDesktop, 0).size();
        benchmark::DoNotOptimize(flushed);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCommands);
}

void BM_PendingBounded(benchmark::State& state)
{
    std::vector<BCommand> commands;
    for (uint32_t id = 0; id < 500; ++id)
        commands.push_back(QueuedCommand(id));
    for (auto _ : state) {
        PendingCommandQueue queue;
        for (int i = 0; i < kCommands; ++i)
            queue.Push(1000, commands[std::size_t(i % 500)], kQueueBenchDesktop, 0);
        benchmark::DoNotOptimize(queue.TakeDue(1000, kQueueBenchDesktop, 0).size());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCommands);
}

void BM_Deque(benchmark::State& state)
{
    const BCommand command = QueuedCommand(7);
    for (auto _ : state) {
        std::deque<BCommand> queue;
        for (int i = 0; i < kCommands; ++i)
            queue.push_back(command);
        std::size_t flushed = 0;
        while (!queue.empty()) {
            BCommand taken = std::move(queue.front());
            queue.pop_front();
            benchmark::DoNotOptimize(taken);
            ++flushed;
        }
        benchmark::DoNotOptimize(flushed);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCommands);
}

} // namespace

int main(int argc, char** argv)
{
    // The bounded run drops (and logs) on every push past the bound; the log is not what is measured.
    rdhelper::CLogging::Instance().SetState(false);
    benchmark::Initialize(&argc, argv);
    rdbench::RegisterRounds({{"spread", BM_PendingSpread}, {"bounded", BM_PendingBounded}, {"deque", BM_Deque}},
                            [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) { run.MinTime(0.2); });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double deque = reporter.Median("deque");
    std::printf("10 000 commands kept and flushed beside a std::deque (medians of %d rounds, ns per command)\n",
                rdbench::kRounds);
    for (const char* name : {"spread", "bounded"})
        std::printf("  %-8s ours %.1f ns, deque %.1f ns; ratio ours/deque %.2f\n", name,
                    rdbench::NanosecondsPer(reporter.Median(name)), rdbench::NanosecondsPer(deque),
                    rdbench::Ratio(deque, reporter.Median(name)));
    benchmark::Shutdown();
    return 0;
}
