// The session set-up's activity observer: each finish is logged at the level of its deadline,
// an overrun is reported once, a name not found is logged and still announced, the first of two
// same-named activities goes first, and what never finished is listed when the observer goes.
#include "gui/client/CActivityObserver.h"

#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace cactivityobservertest {
namespace {

using rdgui::CActivityObserver;
using namespace std::chrono_literals;

struct Recorded {
    std::mutex lock;
    std::vector<std::vector<std::wstring>> changes;
    std::vector<std::wstring> lastKeys;
    std::vector<std::wstring> timedOut;

    CActivityObserver::ActivitiesChanged Changed()
    {
        return [this](const std::vector<std::wstring>& names, const std::vector<CActivityObserver::TextKey>& keys) {
            std::lock_guard guard(lock);
            changes.push_back(names);
            lastKeys.clear();
            for (const auto& key : keys)
                lastKeys.push_back(key ? *key : L"<null>");
        };
    }
    CActivityObserver::TimedOut TimedOut()
    {
        return [this](const CActivityObserver::Activity& activity, const CActivityObserver::TextKey& key) {
            std::lock_guard guard(lock);
            timedOut.push_back(activity.name + L"/" + (key ? *key : L"<null>"));
        };
    }
    std::size_t TimedOutCount()
    {
        std::lock_guard guard(lock);
        return timedOut.size();
    }
};

CActivityObserver::TextKey Key(const wchar_t* text) { return std::make_shared<const std::wstring>(text); }

// Lines of the log that hold the text at the level: its marker stands right in front of the text.
int LinesAt(const std::vector<std::string>& lines, const std::string& text, int level)
{
    const std::string marker = level == 70 ? "+  " : level == 100 ? "   " : level == 200 ? "!  " : "?";
    return rdtest::CountContaining(lines, marker + text);
}

TEST(CActivityObserver, AFinishIsLoggedAtTheLevelOfItsDeadlineAndAnOverrunIsReportedOnce)
{
    rdtest::LogCapture log;
    Recorded recorded;
    {
        CActivityObserver observer(recorded.Changed(), recorded.TimedOut());
        observer.StartActivity(L"Initializing Session", Key(L"IDS_ACTIVITY_INITSESSION"), 1h);
        observer.StartActivity(L"Late", Key(L"IDS_ACTIVITY_LATE"), 0us);
        ASSERT_TRUE(rdtest::Eventually([&] { return recorded.TimedOutCount() == 1; }));
        observer.FinishActivity(L"Initializing Session");
        observer.FinishActivity(L"Late");
        {
            std::lock_guard guard(recorded.lock);
            EXPECT_EQ(recorded.timedOut, std::vector<std::wstring>{L"Late/IDS_ACTIVITY_LATE"});
            ASSERT_EQ(recorded.changes.size(), 4u);
            EXPECT_EQ(recorded.changes[1], (std::vector<std::wstring>{L"Initializing Session", L"Late"}));
            EXPECT_EQ(recorded.changes[2], std::vector<std::wstring>{L"Late"});
            EXPECT_TRUE(recorded.changes[3].empty());
        }
    }
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "Started activity: Late"), 1);
    EXPECT_EQ(LinesAt(lines, "Activity timed out: Late", 200), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "Activity timed out"), 1);
    EXPECT_EQ(LinesAt(lines, "Finished activity: Initializing Session (took", 70), 1);
    EXPECT_EQ(LinesAt(lines, "Finished activity: Late (took", 100), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "Thread: ActivityObserver"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "didn't finish properly"), 0);
}

TEST(CActivityObserver, FinishingTakesTheFirstOfANameAndAnUnknownNameIsLoggedAndStillAnnounced)
{
    rdtest::LogCapture log;
    Recorded recorded;
    {
        CActivityObserver observer(recorded.Changed(), {});
        observer.StartActivity(L"A", Key(L"first"), 1h);
        observer.StartActivity(L"B", nullptr, 1h);
        observer.StartActivity(L"A", Key(L"second"), 1h);
        observer.FinishActivity(L"A");
        {
            std::lock_guard guard(recorded.lock);
            EXPECT_EQ(recorded.changes.back(), (std::vector<std::wstring>{L"B", L"A"}));
            EXPECT_EQ(recorded.lastKeys, (std::vector<std::wstring>{L"<null>", L"second"}));
        }
        observer.FinishActivity(L"a");
        std::lock_guard guard(recorded.lock);
        EXPECT_EQ(recorded.changes.size(), 5u);
    }
    const auto lines = log.Lines();
    EXPECT_EQ(LinesAt(lines, "Could not find activity: a", 200), 1);
    EXPECT_EQ(LinesAt(lines, "The following activities didn't finish properly: B, A", 200), 1);
}

TEST(CActivityObserver, ACallbackMayStartAndFinishActivities)
{
    std::unique_ptr<CActivityObserver> observer;
    std::atomic<int> chained{0};
    observer = std::make_unique<CActivityObserver>(
        nullptr, [&](const CActivityObserver::Activity& activity, const CActivityObserver::TextKey&) {
            if (activity.name == L"first") {
                observer->FinishActivity(L"first");
                observer->StartActivity(L"second", nullptr, 0us);
            } else {
                observer->FinishActivity(activity.name);
            }
            ++chained;
        });
    observer->StartActivity(L"first", nullptr, 0us);
    EXPECT_TRUE(rdtest::Eventually([&] { return chained == 2; }));
    observer.reset();
}

} // namespace
} // namespace cactivityobservertest
