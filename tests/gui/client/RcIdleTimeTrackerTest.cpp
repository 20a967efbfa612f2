// The idle-time tracker of a remote-control session on a manual clock: the count-down starts one
// warning length before the time-out, counts each second down to 0 in one notification and then
// ends the session for inactivity; input moves the next wait to one interval after it, and input
// or a click on the notification during the count-down closes it and starts the full wait again.
#include "gui/client/RcIdleTimeTracker.h"

#include "core/ModuleType.h"
#include "gui/client/CClient.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/GuiSingletons.h"
#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "session/CConnectParam.h"
#include "settings/UserSettingsKeys.h"
#include "support/DueTimers.h"
#include "support/Eventually.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace rcidletimetrackertest {
namespace {

using rdgui::RcIdleTimeTracker;
using rdgui::TrayNotificationData;

constexpr uint64_t kMinute = 60000;
constexpr uint32_t kSessionId = 7311;
const std::wstring kEnded = L"has ended because it was inactive";

class RcIdleTimeTrackerTest : public testing::Test {
protected:
    RcIdleTimeTrackerTest()
    {
        rdhelper::SetModuleType(1);
        rdshared::UserSettingsInstance.Set(settings);
        rdgui::CMainThreadCall::SetLoop(loop);
        rdgui::CMainWindow::Services services;
        services.showNotification = [this](const std::shared_ptr<TrayNotificationData>& data, double, bool) {
            shown.push_back({data->message, data->notificationId});
            lastShown = data;
        };
        // A shown notification keeps its identifier: a refresh reuses it.
        services.canBeReused = [](int32_t id, uint32_t) { return id != 0; };
        services.dismissNotification = [this](int32_t id) { dismissed.push_back(id); };
        rdgui::MainWindowInstance.Set(rdgui::CMainWindow::Create(services));
    }
    ~RcIdleTimeTrackerTest() override
    {
        tracker.reset();
        client.reset();
        rdtest::DrainService(service);
        loop->RunPending();
        rdgui::MainWindowInstance.Reset();
        rdgui::CMainThreadCall::SetLoop({});
        rdshared::UserSettingsInstance.Reset();
    }

    void Make(int32_t minutes)
    {
        settings->SetValue(rdshared::UserSettingsKeys::InactiveTime, minutes, true, rdhelper::ChangedByLogic);
        auto params = std::make_shared<rdshared::CConnectParam>();
        params->SessionID = kSessionId;
        params->SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
        client = rdgui::CClient::Create(params);
        tracker = std::make_shared<RcIdleTimeTracker>(client);
        tracker->Start();
    }
    void Advance(uint64_t milliseconds, bool turnMainThread = true)
    {
        clock.Advance(milliseconds);
        rdtest::RunDueTimers(service);
        if (turnMainThread)
            loop->RunPending();
    }
    // Seconds on one second at a time, as the count-down steps.
    void AdvanceSeconds(int seconds)
    {
        for (int i = 0; i < seconds; ++i)
            Advance(1000);
    }
    int EndNotices() const
    {
        int count = 0;
        for (const auto& notice : shown)
            count += notice.message.find(kEnded) != std::wstring::npos;
        return count;
    }
    static std::wstring Countdown(int seconds)
    {
        return L"Inactive session with Unknown partner ends in " + std::to_wstring(seconds) + L" seconds.";
    }

    struct Shown {
        std::wstring message;
        int32_t id;
    };

    rdplatform::ScopedManualClock clock;
    boost::asio::io_context& service = *rdhelper::CIOService::GetIOService();
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    std::vector<Shown> shown;
    std::shared_ptr<TrayNotificationData> lastShown;
    std::vector<int32_t> dismissed;
    std::shared_ptr<rdgui::CClient> client;
    std::shared_ptr<RcIdleTimeTracker> tracker;
};

TEST_F(RcIdleTimeTrackerTest, WithoutInputTheCountDownRunsFromSixtyToZeroAndEndsTheSessionAtThirtyMinutes)
{
    Make(30);
    EXPECT_EQ(tracker->GetCheckInterval(), std::chrono::minutes(29));
    Advance(29 * kMinute - 1);
    EXPECT_TRUE(shown.empty());
    Advance(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, Countdown(60));
    const int32_t id = shown[0].id;
    EXPECT_NE(id, 0);
    ASSERT_TRUE(lastShown);
    EXPECT_EQ(lastShown->flags, 1u);
    EXPECT_EQ(lastShown->iconType, 1);

    AdvanceSeconds(59);
    ASSERT_EQ(shown.size(), 60u);
    EXPECT_EQ(shown.back().message, Countdown(1));
    EXPECT_EQ(EndNotices(), 0) << "not yet at 30 minutes";
    AdvanceSeconds(1);
    ASSERT_EQ(shown.size(), 62u);
    for (int i = 0; i <= 60; ++i) {
        EXPECT_EQ(shown[i].message, Countdown(60 - i));
        EXPECT_EQ(shown[i].id, id) << "one notification, refreshed";
    }
    EXPECT_EQ(EndNotices(), 1) << "the session stopped for inactivity";
    EXPECT_EQ(dismissed, std::vector<int32_t>{id});

    Advance(60 * kMinute);
    EXPECT_EQ(shown.size(), 62u) << "nothing is waiting after the end";
}

TEST_F(RcIdleTimeTrackerTest, TheLongestTimeOutWarnsFor960SecondsAfter464Minutes)
{
    Make(480);
    Advance(464 * kMinute - 1);
    EXPECT_TRUE(shown.empty());
    Advance(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, Countdown(960));
}

TEST_F(RcIdleTimeTrackerTest, ATimeOutOfZeroOrBelowNeverShowsOrStopsAnything)
{
    for (const int32_t minutes : {0, -30}) {
        Make(minutes);
        Advance(1000 * kMinute);
        EXPECT_TRUE(shown.empty()) << minutes;
        EXPECT_EQ(EndNotices(), 0) << minutes;
    }
}

TEST_F(RcIdleTimeTrackerTest, InputMovesTheNextWaitToOneIntervalAfterIt)
{
    Make(30);
    Advance(10 * kMinute);
    tracker->OnInput();
    Advance(19 * kMinute);
    EXPECT_TRUE(shown.empty()) << "the wait set before the input ran out without effect";
    Advance(10 * kMinute - 1);
    EXPECT_TRUE(shown.empty());
    Advance(1);
    ASSERT_EQ(shown.size(), 1u) << "29 minutes after the input";
    EXPECT_EQ(shown[0].message, Countdown(60));
}

TEST_F(RcIdleTimeTrackerTest, InputOrAReactionToTheNotificationClosesItAndStartsTheFullWaitAgain)
{
    Make(30);
    Advance(29 * kMinute);
    ASSERT_EQ(shown.size(), 1u);

    struct Reaction {
        const char* what;
        std::function<void()> react;
    };
    const Reaction reactions[] = {
        {"input", [&] { tracker->OnInput(); }},
        {"click", [&] { lastShown->windowClickCallback(); }},
        {"close", [&] { lastShown->closeCallback(); }},
    };
    for (const Reaction& reaction : reactions) {
        const std::size_t before = shown.size();
        AdvanceSeconds(5);
        reaction.react();
        Advance(1000);
        EXPECT_EQ(shown.size(), before + 5) << reaction.what << ": no step after the reaction";
        ASSERT_FALSE(dismissed.empty()) << reaction.what;
        EXPECT_EQ(dismissed.back(), shown.back().id) << reaction.what;
        Advance(29 * kMinute - 1);
        EXPECT_EQ(shown.size(), before + 5) << reaction.what;
        Advance(1);
        ASSERT_EQ(shown.size(), before + 6) << reaction.what << ": a full wait after the reaction";
        EXPECT_EQ(shown.back().message, Countdown(60)) << reaction.what;
    }
    EXPECT_EQ(dismissed.size(), 3u);
    EXPECT_EQ(EndNotices(), 0);
}

TEST_F(RcIdleTimeTrackerTest, AReleasedTrackerClosesItsNotificationAndItsCallbacksDoNothing)
{
    Make(30);
    Advance(29 * kMinute);
    ASSERT_EQ(shown.size(), 1u);
    const auto notice = lastShown;
    tracker.reset();
    loop->RunPending();
    EXPECT_EQ(dismissed, std::vector<int32_t>{shown[0].id});
    notice->closeCallback();
    notice->windowClickCallback();
    Advance(2 * kMinute);
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(EndNotices(), 0);
}

TEST_F(RcIdleTimeTrackerTest, ATrackerReleasedOnTheMainThreadClosesANotificationStillWaitingToBeShown)
{
    Make(30);
    Advance(29 * kMinute, false);
    tracker.reset();
    EXPECT_TRUE(shown.empty());
    loop->RunPending();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(dismissed, std::vector<int32_t>{shown[0].id});
}

TEST_F(RcIdleTimeTrackerTest, ASessionGoneBeforeTheEndIsNotStoppedAndTheCountDownNamesNoOne)
{
    Make(30);
    client.reset();
    Advance(29 * kMinute);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, L"Inactive session with  ends in 60 seconds.");
    AdvanceSeconds(60);
    EXPECT_EQ(shown.size(), 61u);
    EXPECT_EQ(EndNotices(), 0);
    EXPECT_EQ(dismissed.size(), 1u);
}

TEST_F(RcIdleTimeTrackerTest, InputFromAnotherThreadWhileTheTimerRunsKeepsTheSessionAlive)
{
    Make(30);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> inputs{0};
    std::thread sender([&] {
        while (!stop) {
            tracker->OnInput();
            ++inputs;
        }
    });
    for (int minute = 0; minute < 90; ++minute) {
        const uint64_t before = inputs;
        ASSERT_TRUE(rdtest::Eventually([&] { return inputs > before; }));
        Advance(kMinute);
    }
    stop = true;
    sender.join();
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(EndNotices(), 0);
}

} // namespace
} // namespace rcidletimetrackertest
