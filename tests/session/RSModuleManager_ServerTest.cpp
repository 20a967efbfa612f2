#include "session/RSModuleManager_Server.h"

#include "core/BCommand.h"
#include "session/IModuleStateListener.h"
#include "session/IRSModuleFactory.h"
#include "session/RSModule.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace rsmodulemanagerservertest {
namespace {

namespace ModuleRunState = rdremotesupport::ModuleRunState;
using rdremotesupport::RSModuleManager_Server;

class CountingModule : public rdremotesupport::RSModule {
public:
    using RSModule::RSModule;
    bool ProcessRDCommand(const rdhelper::BCommand&) override { return ++commands, true; }
    void OnStopped() override { ++stops; }
    int commands = 0;
    int stops = 0;
};

class Factory : public rdremotesupport::IRSModuleFactory {
public:
    std::shared_ptr<rdremotesupport::RSModule>
    CreateModule(uint32_t type, uint32_t, uint32_t,
                 const std::shared_ptr<rdremotesupport::CRemoteSupportSession>&) override
    {
        ++made;
        return type == 99 ? nullptr : std::make_shared<CountingModule>(type);
    }
    int made = 0;
};

class Listener : public rdremotesupport::IModuleStateListener {
public:
    void OnModuleStateChanged(uint32_t type, uint32_t state, std::optional<uint32_t>) override
    {
        seen.emplace_back(type, state);
    }
    std::vector<std::tuple<uint32_t, uint32_t>> seen;
};

TEST(RSModuleManager_Server, OneManagerPerSessionUntilRemoved)
{
    EXPECT_FALSE(RSModuleManager_Server::FindForSession(17));
    const auto manager = RSModuleManager_Server::getInstance(17);
    EXPECT_EQ(RSModuleManager_Server::getInstance(17), manager);
    EXPECT_EQ(RSModuleManager_Server::FindForSession(17), manager);
    EXPECT_NE(RSModuleManager_Server::getInstance(18), manager);
    RSModuleManager_Server::removeInstance(17);
    RSModuleManager_Server::removeInstance(18);
    EXPECT_FALSE(RSModuleManager_Server::FindForSession(17));
    EXPECT_NE(RSModuleManager_Server::getInstance(17), manager);
    RSModuleManager_Server::removeInstance(17);
}

TEST(RSModuleManager_Server, ModulesRunAndReportTheirStates)
{
    RSModuleManager_Server manager(5);
    Factory factory;
    manager.TryCreateModule(16, factory);
    manager.TryCreateModule(16, factory);
    manager.TryCreateModule(99, factory);
    EXPECT_EQ(factory.made, 2) << "a type with a module is not made again";
    EXPECT_FALSE(manager.GetModule(99));
    const auto module = std::dynamic_pointer_cast<CountingModule>(manager.GetModule(16));
    ASSERT_TRUE(module);
    EXPECT_EQ(manager.GetModuleRunState(16), ModuleRunState::Undefined);

    auto listener = std::make_shared<Listener>();
    auto gone = std::make_shared<Listener>();
    manager.AddModuleStateListener(listener);
    manager.AddModuleStateListener(gone);
    gone.reset();
    rdhelper::BCommand command(62, 4);
    EXPECT_FALSE(manager.ProcessRDCommand(command)) << "not started";
    manager.SetModuleRunState(16, ModuleRunState::Initialized);
    manager.SetModuleRunState(16, ModuleRunState::Initialized);
    manager.SetModuleRunState(16, ModuleRunState::Started);
    manager.SetModuleRunState(4, ModuleRunState::Started);
    EXPECT_TRUE(manager.ProcessRDCommand(command));
    EXPECT_EQ(module->commands, 1);
    EXPECT_EQ(listener->seen, (std::vector<std::tuple<uint32_t, uint32_t>>{{16, ModuleRunState::Initialized},
                                                                           {16, ModuleRunState::Started}}));
    manager.Shutdown();
    EXPECT_EQ(module->stops, 1);
    EXPECT_FALSE(manager.GetModule(16));
}

} // namespace
} // namespace rsmodulemanagerservertest
