// A module's run-state moves (which states a request is acted on from, which hooks run, what the
// listeners hear), its feature flags, and the sending that only a started module does.
#include "remotesupport/RSModule.h"

#include "core/BCommand.h"
#include "remotesupport/IModuleStateListener.h"
#include "remotesupport/RSModuleManager_Server.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RecordingRSModuleSession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rsmoduletest {
namespace {

namespace State = rdremotesupport::ModuleRunState;
using rdremotesupport::ModuleCommandResult;
using rdremotesupport::RSModule;

// Writes each hook it runs; init, Start and Stop fail while told to.
class RecordingModule : public RSModule {
public:
    using RSModule::RSModule;
    bool init(const Session&) override { return calls.push_back("init"), !failInit; }
    bool OnInitialized(const Session&) override { return calls.push_back("OnInitialized"), true; }
    bool Start(const Session&) override { return calls.push_back("Start"), !failStart; }
    bool OnStarted(const Session&) override { return calls.push_back("OnStarted"), true; }
    bool Stop(const Session&) override { return calls.push_back("Stop"), !failStop; }
    void OnStopped() override { calls.push_back("OnStopped"); }
    void OnError() override { calls.push_back("OnError"); }

    std::vector<std::string> calls;
    bool failInit = false;
    bool failStart = false;
    bool failStop = false;
};

class Listener : public rdremotesupport::IModuleStateListener {
public:
    void OnModuleStateChanged(uint32_t, uint32_t state, std::optional<uint32_t> detail) override
    {
        EXPECT_FALSE(detail);
        states.push_back(state);
    }
    std::vector<uint32_t> states;
};

class RSModuleTest : public testing::Test {
protected:
    RSModuleTest()
    {
        manager->SetSession(session);
        manager->AddModuleStateListener(listener);
    }

    // Brings the module to the state through the moves that reach it, then forgets what they did.
    void Reach(uint32_t state)
    {
        if (state == State::Error)
            module->setRunState(State::Error, session);
        if (state != State::Undefined && state != State::Error)
            module->setRunState(State::Initialized, session);
        if (state == State::Pending)
            module->setRunState(State::Pending, session);
        if (state == State::Started || state == State::Stopped)
            module->setRunState(State::Started, session);
        if (state == State::Stopped)
            module->setRunState(State::Stopped, session);
        ASSERT_EQ(module->GetRunState(), state);
        module->calls.clear();
        listener->states.clear();
    }

    std::shared_ptr<rdtest::RecordingRSModuleSession> session = std::make_shared<rdtest::RecordingRSModuleSession>();
    std::shared_ptr<rdremotesupport::RSModuleManager_Server> manager =
        std::make_shared<rdremotesupport::RSModuleManager_Server>(3);
    std::shared_ptr<Listener> listener = std::make_shared<Listener>();
    std::shared_ptr<RecordingModule> module = std::make_shared<RecordingModule>(16, 0x5, 0x1, manager);
};

TEST_F(RSModuleTest, RunStateMoves)
{
    using Calls = std::vector<std::string>;
    using States = std::vector<uint32_t>;
    struct Case {
        uint32_t from;
        uint32_t requested;
        bool hookFails;
        uint32_t after;
        Calls calls;
        States heard;
    };
    const Case cases[] = {
        {State::Undefined, State::Initialized, false, State::Initialized, {"init", "OnInitialized"}, {State::Initialized}},
        {State::Undefined, State::Initialized, true, State::Error, {"init"}, {State::Error}},
        {State::Stopped, State::Initialized, false, State::Initialized, {"init", "OnInitialized"}, {State::Initialized}},
        // A failed init can be tried again.
        {State::Error, State::Initialized, false, State::Initialized, {"init", "OnInitialized"}, {State::Initialized}},
        {State::Started, State::Initialized, false, State::Started, {}, {}},
        {State::Initialized, State::Initialized, false, State::Initialized, {}, {}},
        {State::Initialized, State::Pending, false, State::Pending, {}, {State::Pending}},
        {State::Undefined, State::Pending, false, State::Undefined, {}, {}},
        {State::Undefined, State::Started, false, State::Undefined, {}, {}},
        {State::Initialized, State::Started, false, State::Started, {"Start", "OnStarted"}, {State::Started}},
        {State::Pending, State::Started, false, State::Started, {"Start", "OnStarted"}, {State::Started}},
        {State::Pending, State::Started, true, State::Error, {"Start"}, {State::Error}},
        {State::Stopped, State::Started, false, State::Stopped, {}, {}},
        {State::Started, State::Stopped, false, State::Stopped, {"Stop", "OnStopped"}, {State::Stopped}},
        {State::Started, State::Stopped, true, State::Error, {"Stop"}, {State::Error}},
        {State::Initialized, State::Stopped, false, State::Initialized, {}, {}},
        // Error is entered from anywhere; OnError runs also when it is entered again.
        {State::Started, State::Error, false, State::Error, {"OnError"}, {State::Error}},
        {State::Error, State::Error, false, State::Error, {"OnError"}, {}},
        // Never entered through a request; nor is anything outside the table.
        {State::Initialized, State::Disabled, false, State::Initialized, {}, {}},
        {State::Initialized, 3, false, State::Initialized, {}, {}},
    };
    for (const Case& c : cases) {
        module = std::make_shared<RecordingModule>(16, 1, 0, manager);
        Reach(c.from);
        module->failInit = module->failStart = module->failStop = c.hookFails;
        EXPECT_EQ(module->setRunState(c.requested, session), c.from) << c.from << " -> " << c.requested;
        EXPECT_EQ(module->GetRunState(), c.after) << c.from << " -> " << c.requested;
        EXPECT_EQ(module->calls, c.calls) << c.from << " -> " << c.requested;
        EXPECT_EQ(listener->states, c.heard) << c.from << " -> " << c.requested;
    }
}

TEST_F(RSModuleTest, RunStateLogLines)
{
    rdtest::LogCapture log;
    module->setRunState(State::Initialized, session);
    module->setRunState(State::Disabled, session);
    module->failStart = true;
    module->setRunState(State::Started, session);
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "Module initialized: RSModuleType_SendFile"), 1);
    EXPECT_EQ(rdtest::CountContaining(
                  lines, "RSModule::setRunState: Unhandled state: RunState_Disabled current state: RunState_Initialized"),
              1);
    EXPECT_EQ(rdtest::CountContaining(lines, "Start Module failed: RSModuleType_SendFile"), 1);

    // A module whose manager is gone cannot tell anyone.
    auto orphan = std::make_shared<RecordingModule>(16, 1, 0, std::weak_ptr<rdremotesupport::RSModuleManager_Base>());
    orphan->setRunState(State::Initialized, session);
    EXPECT_EQ(orphan->GetRunState(), State::Initialized);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "RSModule::NotifyRSModuleManager: pModuleManager is null"), 1);
}

TEST_F(RSModuleTest, FeatureFlagsOnlyWhileNotRunningAndOnlySupportedOnes)
{
    // Supported: 0x1'00000005.
    struct Case {
        uint32_t state;
        uint32_t low;
        uint32_t high;
        bool accepted;
    };
    const Case cases[] = {
        {State::Undefined, 0, 0, true},  {State::Stopped, 0, 0, true},  {State::Undefined, 5, 1, true},
        {State::Undefined, 4, 0, true},  {State::Undefined, 2, 0, false}, {State::Undefined, 1, 2, false},
        {State::Initialized, 1, 0, false}, {State::Started, 1, 0, false}, {State::Error, 1, 0, false},
    };
    rdtest::LogCapture log;
    for (const Case& c : cases) {
        module = std::make_shared<RecordingModule>(16, 0x5, 0x1, manager);
        Reach(c.state);
        EXPECT_EQ(module->setFeatureFlags(c.low, c.high), c.accepted) << c.state << " " << c.low << " " << c.high;
        EXPECT_EQ(module->GetRequestedFeatures(), c.accepted ? (uint64_t(c.high) << 32 | c.low) : 0u);
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "setFeatureFlags: skipped - flags not supported"), 2);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "setFeatureFlags: skipped - wrong runstate RunState_Started"), 1);
}

TEST_F(RSModuleTest, OnlyAStartedModuleSends)
{
    const std::pair<uint32_t, ModuleCommandResult> cases[] = {
        {State::Undefined, ModuleCommandResult::NotStarted}, {State::Initialized, ModuleCommandResult::NotStarted},
        {State::Pending, ModuleCommandResult::NotStarted},   {State::Stopped, ModuleCommandResult::Stopped},
        {State::Error, ModuleCommandResult::Failed},
    };
    rdhelper::BCommand command(59, rdhelper::BCommand::ClassRemoteSupport);
    for (const auto& [state, result] : cases) {
        module = std::make_shared<RecordingModule>(16, 1, 0, manager);
        Reach(state);
        EXPECT_EQ(module->TrySendModuleCommand(command, 15), result) << state;
    }
    EXPECT_TRUE(session->TakeSent().empty());

    Reach(State::Started);
    EXPECT_EQ(module->TrySendModuleCommand(command, 15), ModuleCommandResult::Sent);
    EXPECT_EQ(module->TrySendModuleCommand(command, 14, true), ModuleCommandResult::Sent);
    const auto sent = session->TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].command.GetType(), 59);
    EXPECT_EQ(sent[0].streamType, 15u);
    EXPECT_FALSE(sent[0].tracked);
    EXPECT_EQ(sent[1].streamType, 14u);
    EXPECT_TRUE(sent[1].tracked);

    // Started, but the manager has let go of its session (or is gone): nothing to send through.
    rdtest::LogCapture log;
    manager->SetSession(nullptr);
    EXPECT_EQ(module->TrySendModuleCommand(command, 15), ModuleCommandResult::Failed);
    manager.reset();
    EXPECT_EQ(module->TrySendModuleCommand(command, 15), ModuleCommandResult::Failed);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "RSModule::TrySendModuleCommand: pSession is null"), 2);
    EXPECT_TRUE(session->TakeSent().empty());
}

} // namespace
} // namespace rsmoduletest
