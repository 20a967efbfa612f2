// The GUI state manager and its state objects: reports of a state ID counted per reporter and
// passed on only between none and some, what is refused, and a state object's values and queued
// update.
#include "ui/kit/CGUIState.h"
#include "ui/kit/CGUIStateManager.h"

#include "core/BCommand.h"
#include "ipc/CIOService.h"
#include "settings/UserSettingsKeys.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace rdgui {
namespace {

using Command = std::shared_ptr<rdhelper::BCommand>;
using Value = CGUIState::StateValue;

// Each value the manager passes on notifies once, so its updates count the passes.
class CountingState : public CGUIState {
public:
    explicit CountingState(std::vector<int32_t> ids = {}) : m_ids(std::move(ids)) {}
    void RegisterStates(const std::shared_ptr<CGUIStateManager>& manager) override
    {
        for (int32_t id : m_ids)
            manager->RegisterState(id, weak_from_this());
    }
    void Update() override { ++updates; }
    std::atomic<int> updates{0};

private:
    std::vector<int32_t> m_ids;
};

void Drain()
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    boost::asio::post(*rdhelper::CIOService::GetIOService(), [done] { done->store(true); });
    ASSERT_TRUE(rdtest::Eventually([&] { return done->load(); }));
}

TEST(CGUIStateTest, ValuesAreKeptAndEachChangeQueuesAnUpdate)
{
    const auto state = std::make_shared<CountingState>();
    EXPECT_EQ(state->GetValue(3), (Value{0, false}));
    state->SetValue(3, 42, true);
    EXPECT_EQ(state->GetValue(3), (Value{42, true}));
    state->SetValue(3, 5, false);
    EXPECT_EQ(state->GetValue(3), (Value{5, false}));
    EXPECT_TRUE(rdtest::Eventually([&] { return state->updates.load() == 2; }));
}

TEST(CGUIStateTest, AnObjectWithoutAnOwnerSkipsItsUpdate)
{
    // As when a change callback reaches an object whose last owner is letting it go.
    CountingState unowned;
    EXPECT_NO_THROW(unowned.SetValue(1, 1, true));
    EXPECT_NO_THROW(unowned.Notify());
    Drain();
    EXPECT_EQ(unowned.updates.load(), 0);
}

Command GuiState(std::optional<uint32_t> id, std::optional<uint8_t> on, std::optional<uint32_t> value)
{
    auto command = std::make_shared<rdhelper::BCommand>(CGUIStateManager::kTypeGuiState, rdhelper::BCommand::ClassIpcControl);
    if (id)
        command->SetParamU32(CGUIStateManager::kParamStateId, *id);
    if (on)
        command->SetParamU8(CGUIStateManager::kParamStateActive, *on);
    if (value)
        command->SetParamU32(CGUIStateManager::kParamStateValue, *value);
    return command;
}

class CGUIStateManagerTest : public testing::Test {
protected:
    CGUIStateManagerTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        manager->AddState(state);
        manager->AddState(state);
        manager->RegisterAllStates();
        manager->RegisterAllStates();
        Drain();
    }
    ~CGUIStateManagerTest() override
    {
        manager->StopAllStates();
        Drain();
        rdshared::UserSettingsInstance.Reset();
    }

    // How many values the command passed on to the state.
    int Passes(const Command& command, bool handled = true)
    {
        const int before = state->updates;
        EXPECT_EQ(manager->HandleIpcCommand(command), handled);
        Drain();
        return state->updates - before;
    }
    int Report(uint32_t id, bool on, uint32_t value = 0) { return Passes(GuiState(id, on ? 1 : 0, value)); }

    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    // Registered twice for ID 4, added and registered twice: still one pass per change.
    std::shared_ptr<CountingState> state = std::make_shared<CountingState>(std::vector<int32_t>{3, 4, 4});
    std::shared_ptr<CGUIStateManager> manager = CGUIStateManager::Create(nullptr);
};

TEST_F(CGUIStateManagerTest, PassesOnOnlyTheChangesBetweenNoReporterAndSome)
{
    EXPECT_EQ(Report(4, true, 11), 1);
    EXPECT_EQ(state->GetValue(4), (Value{11, true}));
    EXPECT_EQ(Report(4, true, 22), 0) << "a second reporter";
    EXPECT_EQ(Report(4, false, 33), 0) << "one reporter still holds it";
    EXPECT_EQ(state->GetValue(4), (Value{11, true})) << "the detail values of both are dropped";
    EXPECT_EQ(Report(4, false, 44), 1);
    EXPECT_EQ(state->GetValue(4), (Value{44, false}));
    EXPECT_EQ(Report(4, false), 0) << "nobody holds it";
    EXPECT_EQ(Report(3, false), 0) << "never on";
    EXPECT_EQ(state->GetValue(3), (Value{0, false}));
    EXPECT_EQ(Report(4, true, 55), 1) << "the off reports of nobody were not kept";
}

TEST_F(CGUIStateManagerTest, ALostLinkForgetsTheReportersAndEndsWhatTheyHeld)
{
    Report(4, true);
    Report(4, true);
    EXPECT_EQ(Report(3, true), 1);
    const int before = state->updates;
    manager->ResetCounters();
    Drain();
    EXPECT_EQ(state->updates - before, 2) << "3 and 4 end";
    EXPECT_FALSE(state->GetValue(4).active);
    EXPECT_EQ(Report(4, false), 0);
    EXPECT_EQ(Report(4, true, 9), 1) << "the first report after the loss turns it on again";
}

TEST_F(CGUIStateManagerTest, AStateGoneIsSkipped)
{
    const auto other = std::make_shared<CountingState>();
    manager->RegisterState(7, other);
    manager->RegisterState(7, state);
    {
        const auto gone = std::make_shared<CountingState>();
        manager->RegisterState(7, gone);
    }
    EXPECT_EQ(Report(7, true), 1);
    EXPECT_EQ(other->updates.load(), 1);
}

TEST_F(CGUIStateManagerTest, RefusesBadCommandsWithALineAndChangesNothing)
{
    rdtest::LogCapture log{0};
    auto status = [](std::optional<std::wstring> key, std::optional<uint32_t> priority, uint8_t priorityBytes = 4) {
        auto command = std::make_shared<rdhelper::BCommand>(CGUIStateManager::kTypeStatusMessage,
                                                            rdhelper::BCommand::ClassIpcControl);
        if (key)
            command->SetParamString(CGUIStateManager::kParamStatusKey, *key);
        if (priority && priorityBytes == 4)
            command->SetParamU32(CGUIStateManager::kParamStatusLevel, *priority);
        else if (priority)
            command->SetParamU8(CGUIStateManager::kParamStatusLevel, uint8_t(*priority));
        return command;
    };
    auto shortValue = GuiState(4, 1, std::nullopt);
    shortValue->SetParamU8(CGUIStateManager::kParamStateValue, 1);
    auto wideFlag = GuiState(4, std::nullopt, 0);
    wideFlag->SetParamU32(CGUIStateManager::kParamStateActive, 1);
    struct Case {
        const char* name;
        Command command;
        bool handled;
        const char* line;
    };
    const Case cases[] = {
        {"no ID", GuiState(std::nullopt, 1, 0), true, "GUI state without its ID, flag or value"},
        {"no flag", GuiState(4, std::nullopt, 0), true, "GUI state without its ID, flag or value"},
        {"no value", GuiState(4, 1, std::nullopt), true, "GUI state without its ID, flag or value"},
        {"short value", shortValue, true, "GUI state without its ID, flag or value"},
        {"wide flag", wideFlag, true, "GUI state without its ID, flag or value"},
        {"unwatched ID", GuiState(99, 1, 0), true, "GUI state 99 is not watched"},
        {"no key", status(std::nullopt, 1), false, "status text without its key or priority"},
        {"no priority", status(L"IDS_STATUS_READY", std::nullopt), false, "status text without its key or priority"},
        {"short priority", status(L"IDS_STATUS_READY", 1, 1), false, "status text without its key or priority"},
        {"unknown key", status(L"IDS_NOT_OURS %s", 1), false, "status text of an unknown key"},
        {"type 12", std::make_shared<rdhelper::BCommand>(12, rdhelper::BCommand::ClassIpcControl), false,
         "CGUIStateManager::HandleIPCCommand: Registered command 12 of class 1 without a handler"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = settings->GetValue(rdshared::UserSettingsKeys::CGSComplexStatus);
        const int linesBefore = rdtest::CountContaining(log.Lines(), c.line);
        EXPECT_EQ(Passes(c.command, c.handled), 0);
        EXPECT_EQ(settings->GetValue(rdshared::UserSettingsKeys::CGSComplexStatus), before);
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), c.line), linesBefore + 1);
    }
    EXPECT_EQ(Report(4, true), 1) << "none of them was counted";
    EXPECT_EQ(Report(99, false), 0);
}

// Another process may send a refused command again and again: the log takes a few of each.
TEST_F(CGUIStateManagerTest, RefusalsWithoutEndLogAFewLines)
{
    rdtest::LogCapture log{0};
    for (int i = 0; i < 200; ++i) {
        manager->HandleIpcCommand(GuiState(99, 1, 0));
        manager->HandleIpcCommand(GuiState(std::nullopt, 1, 0));
    }
    EXPECT_LE(rdtest::CountContaining(log.Lines(), "is not watched"), 5);
    EXPECT_LE(rdtest::CountContaining(log.Lines(), "without its ID, flag or value"), 5);
}

} // namespace
} // namespace rdgui
