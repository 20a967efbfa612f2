// The connection status line as the state manager feeds it: GUI state commands and status
// messages in, "CGSComplexStatus" out, with the 8-second life of a message on the test clock.
#include "ui/remote/CStatusTextState.h"

#include "core/BCommand.h"
#include "gui/shell/LocalizedStrings.h"
#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "settings/UserSettingsKeys.h"
#include "support/Eventually.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CGUIStateManager.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>

namespace rdgui {
namespace {

namespace Keys = rdshared::UserSettingsKeys;
using Status = std::pair<int32_t, std::wstring>;

class CStatusTextStateTest : public ::testing::Test {
protected:
    CStatusTextStateTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        SetIdState(1);
        manager->RegisterAllStates();
    }
    ~CStatusTextStateTest() override
    {
        manager->StopAllStates();
        Drain();
        rdshared::UserSettingsInstance.Reset();
    }

    void SetIdState(int32_t content)
    {
        settings->SetProperty(Keys::CGSIDLabelContent, content, true, rdhelper::ChangedByLogic);
    }
    void State(int32_t id, bool active, int32_t value = 0)
    {
        auto command = std::make_shared<rdhelper::BCommand>(CGUIStateManager::kTypeGuiState,
                                                            rdhelper::BCommand::ClassIpcControl);
        command->SetParamInt32(CGUIStateManager::kParamStateId, id);
        command->SetParamU8(CGUIStateManager::kParamStateActive, active ? 1 : 0);
        command->SetParamInt32(CGUIStateManager::kParamStateValue, value);
        EXPECT_TRUE(manager->HandleIpcCommand(command));
    }
    void Message(int32_t level, const std::wstring& key, const std::wstring& first = {},
                 const std::wstring& second = {})
    {
        auto command = std::make_shared<rdhelper::BCommand>(CGUIStateManager::kTypeStatusMessage,
                                                            rdhelper::BCommand::ClassIpcControl);
        command->SetParamString(CGUIStateManager::kParamStatusKey, key);
        command->SetParamU32(CGUIStateManager::kParamStatusLevel, uint32_t(level));
        command->SetParamString(CGUIStateManager::kParamStatusFirst, first);
        command->SetParamString(CGUIStateManager::kParamStatusSecond, second);
        // The window's own status line sees it too.
        EXPECT_FALSE(manager->HandleIpcCommand(command));
    }
    Status Shown() const
    {
        const rdhelper::PropertyValue value = settings->GetValue(Keys::CGSComplexStatus);
        const auto* status = std::get_if<std::vector<std::wstring>>(&value);
        if (!status || status->size() != 2)
            return {-1, L"(none)"};
        return {std::stoi((*status)[0]), (*status)[1]};
    }
    // What the worker had queued has run.
    static void Drain()
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        boost::asio::post(*rdhelper::CIOService::GetIOService(), [done] { done->store(true); });
        ASSERT_TRUE(rdtest::Eventually([&] { return done->load(); }));
    }
    // The status settles at `expected`.
    ::testing::AssertionResult Shows(const Status& expected)
    {
        if (rdtest::Eventually([&] { return Shown() == expected; }))
            return ::testing::AssertionSuccess();
        const Status shown = Shown();
        return ::testing::AssertionFailure() << "shows " << shown.first << " '" << std::string(shown.second.begin(), shown.second.end()) << "'";
    }
    static Status Text(int32_t level, const wchar_t* key) { return {level, GetLocalizedWString(key)}; }

    rdplatform::ScopedManualClock clock;
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<CGUIStateManager> manager = CGUIStateManager::Create(nullptr);
};

TEST_F(CStatusTextStateTest, WithNothingInProgressTheIdStateChoosesTheText)
{
    EXPECT_TRUE(Shows(Text(0, L"IDS_STATUS_READY")));
    SetIdState(0);
    EXPECT_TRUE(Shows(Text(2, L"IDS_STATUS_NOTCONNECTED")));
    SetIdState(2);
    EXPECT_TRUE(Shows(Text(0, L"IDS_STATUS_ONLYLAN")));
    SetIdState(5);
    EXPECT_TRUE(Shows({0, L""}));
}

TEST_F(CStatusTextStateTest, TheFirstActiveStateOfTheListWins)
{
    State(1, true);
    EXPECT_TRUE(Shows(Text(1, L"IDS_STATUS_CONNECTTOMASTER")));
    State(4, true);
    EXPECT_TRUE(Shows(Text(1, L"IDS_STATUS_CONNECTING")));
    // Two announcements of state 4: it stays active until both have ended.
    State(4, true);
    State(4, false);
    State(9, true);
    Drain();
    EXPECT_TRUE(Shows(Text(1, L"IDS_STATUS_CONNECTING")));
    State(4, false);
    EXPECT_TRUE(Shows(Text(1, L"IDS_STATUS_CONNECTTOMASTER")));
    State(1, false);
    EXPECT_TRUE(Shows(Text(1, L"IDS_STATUS_BEACON_CONNECTING")));
    State(9, false);
    EXPECT_TRUE(Shows(Text(0, L"IDS_STATUS_READY")));
    // An inactive announcement of a state never active changes nothing.
    State(8, false);
    State(8, true);
    EXPECT_TRUE(Shows(Text(1, L"IDS_STATUS_AUTHENTICATING")));
}

TEST_F(CStatusTextStateTest, AMessageOfLevelOneOrMoreStaysOverAStateUntilItExpires)
{
    State(2, true);
    EXPECT_TRUE(Shows(Text(1, L"IDS_STATUS_CONNECTKEEPALIVE")));
    Message(2, L"IDS_STATUS_SESSIONCLOSED", L"123");
    EXPECT_TRUE(Shows({2, L"The session with 123 has ended."}));
    clock.Advance(7900);
    manager->GetStatusTextState()->SetValue(77, 0, true); // an update that changes nothing
    Drain();
    EXPECT_EQ(Shown(), (Status{2, L"The session with 123 has ended."}));
    clock.Advance(100);
    EXPECT_TRUE(Shows(Text(1, L"IDS_STATUS_CONNECTKEEPALIVE")));
}

TEST_F(CStatusTextStateTest, ALevelZeroMessageGivesWayToAnActiveState)
{
    Message(0, L"IDS_STATUS_SESSIONCLOSED", L"a");
    EXPECT_TRUE(Shows({0, L"The session with a has ended."}));
    State(3, true);
    EXPECT_TRUE(Shows(Text(1, L"IDS_STATUS_REQUESTROUTE")));
    // Dropped, not waiting for the state to end.
    State(3, false);
    EXPECT_TRUE(Shows(Text(0, L"IDS_STATUS_READY")));
}

TEST_F(CStatusTextStateTest, EachMessageRestartsTheEightSeconds)
{
    Message(1, L"IDS_STATUS_SESSIONCLOSED", L"first");
    EXPECT_TRUE(Shows({1, L"The session with first has ended."}));
    clock.Advance(5000);
    Message(1, L"IDS_STATUS_SESSIONCLOSED", L"second");
    EXPECT_TRUE(Shows({1, L"The session with second has ended."}));
    clock.Advance(5000);
    manager->GetStatusTextState()->SetValue(77, 0, true);
    Drain();
    EXPECT_EQ(Shown(), (Status{1, L"The session with second has ended."}));
    clock.Advance(3000);
    EXPECT_TRUE(Shows(Text(0, L"IDS_STATUS_READY")));
}

TEST_F(CStatusTextStateTest, MessageTextsAreFormattedOnlyWithAFirstArgument)
{
    // "Your partner uses version %1%.%2%. ..."
    const std::wstring format = GetLocalizedWString(L"IDS_LOGIN_PARTNER_OLD_VERSION_TEXT");
    EXPECT_EQ(CStatusTextState::GetStatusMessageText(L"IDS_LOGIN_PARTNER_OLD_VERSION_TEXT", L"", L"7"), format);
    EXPECT_EQ(CStatusTextState::GetStatusMessageText(L"IDS_LOGIN_PARTNER_OLD_VERSION_TEXT", L"9", L"2"),
              L"Your partner uses version 9.2. Please ask your partner to update to the current version.");
    // Too few arguments for the format: shown as it stands.
    EXPECT_EQ(CStatusTextState::GetStatusMessageText(L"IDS_LOGIN_PARTNER_OLD_VERSION_TEXT", L"9", L""), format);
    // Filled without a format object where the text holds only its own placeholders; anything
    // else is left to boost.format, whose rules hold throughout.
    EXPECT_EQ(CStatusTextState::FormatStatusText(L"%2% then %1%, 100%%", L"a", L"b"), L"b then a, 100%");
    EXPECT_EQ(CStatusTextState::FormatStatusText(L"only %1%", L"a", L"b"), L"only %1%") << "too many arguments";
    EXPECT_EQ(CStatusTextState::FormatStatusText(L"printf %s", L"a", L""), L"printf a");
    EXPECT_EQ(CStatusTextState::FormatStatusText(L"broken %", L"a", L""), L"broken %");
    // An unknown key shows the localisation's fallback.
    EXPECT_EQ(CStatusTextState::GetStatusMessageText(L"IDS_NO_SUCH_KEY", L"", L""), GetLocalizedWString(L"IDS_NO_SUCH_KEY"));
}

TEST_F(CStatusTextStateTest, AfterStopAMessageNoLongerExpires)
{
    manager->GetStatusTextState()->Stop();
    Message(2, L"IDS_STATUS_SESSIONCLOSED", L"x");
    EXPECT_TRUE(Shows({2, L"The session with x has ended."}));
    clock.Advance(60000);
    manager->GetStatusTextState()->SetValue(77, 0, true);
    Drain();
    EXPECT_EQ(Shown(), (Status{2, L"The session with x has ended."}));
}

} // namespace
} // namespace rdgui
