// 100 000 GUI-state reports (class 1, type 54) and status texts (type 7) through the interface's
// state manager, beside as many asio posts of an empty handler to the same I/O service (target:
// at most 3 x their time, an "ours_over_yardstick" of 0.33 or more). Each report switches its
// state on or off, so that every one reaches a state object and queues its update; each batch
// ends once the worker has run what it queued, the yardstick's as well.
#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include "core/BCommand.h"
#include "core/CLogging.h"
#include "ipc/CIOService.h"
#include "ui/kit/CGUIState.h"
#include "ui/kit/CGUIStateManager.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace guistatecommandsbench {
namespace {

using rdgui::CGUIStateManager;
using rdhelper::BCommand;
using Clock = std::chrono::steady_clock;
constexpr int kCommands = 100000;

class QuietState : public rdgui::CGUIState {
public:
    void RegisterStates(const std::shared_ptr<CGUIStateManager>& manager) override
    {
        manager->RegisterState(4, weak_from_this());
    }
    void Update() override {}
};

void WaitForTheWorker()
{
    std::atomic<bool> done{false};
    boost::asio::post(*rdhelper::CIOService::GetIOService(), [&] { done = true; });
    while (!done)
        std::this_thread::yield();
}

std::shared_ptr<BCommand> Report(bool on)
{
    auto command = std::make_shared<BCommand>(CGUIStateManager::kTypeGuiState, BCommand::ClassIpcControl);
    command->SetParamU32(CGUIStateManager::kParamStateId, 4);
    command->SetParamU8(CGUIStateManager::kParamStateActive, on ? 1 : 0);
    command->SetParamU32(CGUIStateManager::kParamStateValue, 7);
    return command;
}

std::shared_ptr<BCommand> StatusText()
{
    auto command = std::make_shared<BCommand>(CGUIStateManager::kTypeStatusMessage, BCommand::ClassIpcControl);
    command->SetParamString(CGUIStateManager::kParamStatusKey, L"IDS_STATUS_SESSIONCLOSED");
    command->SetParamU32(CGUIStateManager::kParamStatusLevel, 1);
    command->SetParamString(CGUIStateManager::kParamStatusFirst, L"123 456 789");
    command->SetParamString(CGUIStateManager::kParamStatusSecond, L"");
    return command;
}

void Run(benchmark::State& state, const std::vector<std::shared_ptr<BCommand>>& commands)
{
    const auto manager = CGUIStateManager::Create(nullptr);
    const auto quiet = std::make_shared<QuietState>();
    manager->AddState(quiet);
    quiet->RegisterStates(manager);
    boost::asio::io_context& service = *rdhelper::CIOService::GetIOService();
    const auto oursBatch = [&] {
        const auto start = Clock::now();
        for (int i = 0; i < kCommands; ++i)
            benchmark::DoNotOptimize(manager->HandleIpcCommand(commands[i % commands.size()]));
        WaitForTheWorker();
        return Clock::now() - start;
    };
    const auto yardstickBatch = [&] {
        const auto start = Clock::now();
        for (int i = 0; i < kCommands; ++i)
            boost::asio::post(service, [] {});
        WaitForTheWorker();
        return Clock::now() - start;
    };
    rdbench::TimePairedGroups(state, oursBatch, yardstickBatch);
    state.SetItemsProcessed(int64_t(state.iterations()) * 2 * kCommands);
    manager->StopAllStates();
    WaitForTheWorker();
}

void BM_GuiStateReports(benchmark::State& state)
{
    Run(state, {Report(true), Report(false)});
}

void BM_StatusTexts(benchmark::State& state)
{
    Run(state, {StatusText()});
}

BENCHMARK(BM_GuiStateReports)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_StatusTexts)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

} // namespace
} // namespace guistatecommandsbench

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetState(false);
    return rdbench::RunWithTargets(argc, argv,
                                   {{"BM_GuiStateReports", "100 000 GUI-state reports, beside an empty asio post", 3},
                                    {"BM_StatusTexts", "100 000 status texts, beside an empty asio post", 3}});
}
