// The cost of routing a remote-support module command through the module manager: the copy of
// its published module list (a shared lock and a reference count), the walk over the modules in
// type order with their run states, and the module's handler, which runs with no lock held; 16 started modules, 10^6 commands a run from 4 threads. The yardstick is
// a std::map of the same modules behind a std::shared_mutex, looked up by type and called. main
// prints ours, the yardstick and their ratio.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/ModuleType.h"
#include "remotesupport/IRSModuleFactory.h"
#include "remotesupport/RSModule.h"
#include "remotesupport/RSModuleManager_Server.h"
#include "support/RoundRates.h"

#include "../tests/support/RecordingRSModuleSession.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <shared_mutex>
#include <vector>

namespace {

namespace Type = rdremotesupport::RSModuleType;
using rdhelper::BCommand;

constexpr int kModules = Type::Count;
constexpr int kThreads = 4;
constexpr int kCommandsPerRun = 1000000;
// Module commands of type kFirstCommand + module type go to that module.
constexpr uint8_t kFirstCommand = 100;

class CountingModule : public rdremotesupport::RSModule {
public:
    using RSModule::RSModule;
    bool ProcessRSCommand(const BCommand& command, const Session&) override
    {
        if (command.GetType() != kFirstCommand + GetModuleType())
            return false;
        taken.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    std::atomic<uint64_t> taken{0};
};

class Factory : public rdremotesupport::IRSModuleFactory {
public:
    std::shared_ptr<rdremotesupport::RSModule>
    CreateModule(uint32_t type, uint64_t flags, const std::shared_ptr<rdremotesupport::RSModuleManager_Base>& manager) override
    {
        return std::make_shared<CountingModule>(type, uint32_t(flags), 0, manager);
    }
};

class AllTypesManager : public rdremotesupport::RSModuleManager_Server {
public:
    using RSModuleManager_Server::RSModuleManager_Server;
    bool InitSupportedModules(uint32_t) override
    {
        for (uint32_t type = 1; type <= Type::Count; ++type)
            m_supportedModules[type] = m_commonModules[type] = 1;
        return true;
    }
};

struct Fixture {
    Fixture()
    {
        // The send-file module is the full version's.
        rdhelper::SetModuleType(1);
        manager->SetSession(session);
        manager->InitSupportedModules(0);
        Factory factory;
        manager->CreateModules(0xFFFFFFFFu, factory);
        for (uint32_t type = 1; type <= Type::Count; ++type) {
            const auto module = manager->GetModule(type);
            module->setRunState(rdremotesupport::ModuleRunState::Initialized, session);
            module->setRunState(rdremotesupport::ModuleRunState::Started, session);
            yardstick[type] = module;
            commands.emplace_back(uint8_t(kFirstCommand + type), BCommand::ClassRemoteSupport);
        }
    }

    std::shared_ptr<rdtest::RecordingRSModuleSession> session = std::make_shared<rdtest::RecordingRSModuleSession>();
    std::shared_ptr<AllTypesManager> manager = std::make_shared<AllTypesManager>(1);
    std::vector<BCommand> commands;
    std::shared_mutex yardstickLock;
    std::map<uint32_t, std::shared_ptr<rdremotesupport::RSModule>> yardstick;
};

Fixture& TheFixture()
{
    static Fixture fixture;
    return fixture;
}

void BM_Ours(benchmark::State& state)
{
    Fixture& fixture = TheFixture();
    std::size_t next = std::size_t(state.thread_index());
    for (auto _ : state) {
        const BCommand& command = fixture.commands[next++ % kModules];
        benchmark::DoNotOptimize(
            fixture.manager->ForwardToModules(command, fixture.session, rdremotesupport::ModuleRunState::Started));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Yardstick(benchmark::State& state)
{
    Fixture& fixture = TheFixture();
    std::size_t next = std::size_t(state.thread_index());
    for (auto _ : state) {
        const BCommand& command = fixture.commands[next++ % kModules];
        const std::shared_lock<std::shared_mutex> lock(fixture.yardstickLock);
        const auto found = fixture.yardstick.find(uint32_t(command.GetType() - kFirstCommand));
        benchmark::DoNotOptimize(found != fixture.yardstick.end() &&
                                 found->second->ProcessRSCommand(command, fixture.session));
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    benchmark::Initialize(&argc, argv);
    TheFixture();
    const auto medians = rdbench::RunBesideYardstickByCount(
        {kModules}, "shared_mutex_map", BM_Ours, BM_Yardstick, [](benchmark::internal::Benchmark& run) {
            run.Threads(kThreads)->UseRealTime()->Iterations(kCommandsPerRun / kThreads);
        });
    std::printf("Module command routing beside a shared_mutex-guarded map (medians of %d rounds, %d threads, ns per "
                "command)\n",
                rdbench::kRounds, kThreads);
    for (const rdbench::CountedMedians& at : medians)
        std::printf("  %2d modules: ours %.1f ns, map %.1f ns; ratio ours/map %.2f\n", at.count,
                    rdbench::NanosecondsPer(at.ours), rdbench::NanosecondsPer(at.yardstick),
                    rdbench::Ratio(at.yardstick, at.ours));
    benchmark::Shutdown();
    return 0;
}
