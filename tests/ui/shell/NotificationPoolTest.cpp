// The notification pool over a recording presenter: reuse and dismissal by number, the handlers of
// clicks and closes, the bound on open notifications, and the registry of their data.
#include "support/FakeNotificationPresenter.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/shell/NotificationData.h"
#include "ui/shell/NotificationPool.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace notificationpooltest {
namespace {

using rdgui::NotificationData;
using rdgui::NotificationPool;
using Calls = std::vector<std::string>;

// No main-thread loop is installed for these tests, and they read presenter->calls straight after
// each pool call. The constructor body runs once all members exist, so the pool gets a finished
// presenter.
struct PoolFixture : testing::Test {
    PoolFixture() { pool.SetPresenter(presenter); }

    // Shows a notification whose handlers append "close <text>" and "click <text>" to `ran`.
    void Show(const std::wstring& text, uint32_t number, uint32_t flags = NotificationData::kFlagReusable,
              const std::wstring& title = L"T", double timeout = 5)
    {
        // Copies character by character, which keeps the text intact for ASCII only, so texts
        // passed to Show must stay ASCII. The handlers capture the copy by value because they run
        // after Show has returned.
        const std::string name(text.begin(), text.end());
        pool.showNotificationFromTrayNotification(
            text, title, number, timeout, false, [this, name] { ran.push_back("close " + name); },
            [this, name] { ran.push_back("click " + name); }, flags, 0, "", 0);
    }

    std::shared_ptr<rdtest::FakeNotificationPresenter> presenter =
        std::make_shared<rdtest::FakeNotificationPresenter>();
    NotificationPool pool;
    std::vector<std::string> ran;
};

TEST_F(PoolFixture, PostsWithTheSameNonZeroNumberReplaceTheOpenNotification)
{
    Show(L"a", 7);
    const std::shared_ptr<NotificationData> first = pool.last();
    // Taken before the next post, because replacing the notification discards this data and the
    // test then needs its old archive.
    const std::string archive = first->encode();
    Show(L"b", 7);
    Show(L"c", 0);
    Show(L"d", 0);
    Show(L"e", 8);
    // The number after the verb is the presenter's key, not the notification's number. Post "b"
    // shares number 7 with "a" and so keeps key 1. The two posts with number 0 get keys 2 and 3,
    // and number 8 gets key 4.
    EXPECT_EQ(presenter->calls, (Calls{"post 1 T|a|5", "replace 1 T|b|5", "post 2 T|c|5", "post 3 T|d|5", "post 4 T|e|5"}));
    ASSERT_EQ(pool.notificationWindows().size(), 4u);
    EXPECT_EQ(pool.notificationWindows()[0]->informativeText(), L"b");
    EXPECT_EQ(NotificationData::decode(archive), nullptr) << "the replaced data is discarded";
    EXPECT_EQ(NotificationData::decode(pool.last()->encode()), pool.last());
    EXPECT_EQ(pool.last()->notificationType(), NotificationData::kTypeTray);

    // Here the old and the new data are the same object. A replacement discards what it replaces,
    // so this case checks that the object does not discard itself.
    pool.postNotificationData(pool.last());
    EXPECT_EQ(presenter->calls.back(), "replace 4 T|e|5");
    EXPECT_EQ(NotificationData::decode(pool.last()->encode()), pool.last()) << "posted again, still registered";
}

TEST_F(PoolFixture, ReuseNeedsAnOpenNonZeroNumberAndFlagBitZero)
{
    Show(L"a", 5);
    struct Case {
        uint32_t number, flags;
        bool reusable;
    };
    // Bit 0 decides: flags 3 is binary 11 and qualifies, flags 2 is binary 10 and does not.
    // Numbers 6 and 0 fail because no open notification carries them.
    for (const Case& c : {Case{5, 1, true}, Case{5, 3, true}, Case{5, 0, false}, Case{5, 2, false},
                          Case{6, 1, false}, Case{0, 1, false}})
        EXPECT_EQ(pool.canBeReused(c.number, c.flags), c.reusable) << c.number << " flags " << c.flags;
    Show(L"zero", 0);
    EXPECT_FALSE(pool.canBeReused(0, 1)) << "a number 0 is never matched";
}

TEST_F(PoolFixture, DismissClosesEveryNotificationOfTheNumberAfterItsCloseHandler)
{
    Show(L"a", 5);
    Show(L"b", 6);
    Show(L"c", 0);
    const std::string archive = pool.notificationWindows()[0]->encode();
    // Drops the three posts, so that what follows records closes alone.
    presenter->calls.clear();
    pool.dismissNotificationWithId(0);
    pool.dismissNotificationWithId(9);
    EXPECT_TRUE(presenter->calls.empty()) << "number 0 and an unknown number close nothing";
    pool.dismissNotificationWithId(5);
    // The close names the presenter's key 1, while the caller gave number 5.
    EXPECT_EQ(presenter->calls, (Calls{"close 1"}));
    EXPECT_EQ(ran, (std::vector<std::string>{"close a"}));
    EXPECT_EQ(NotificationData::decode(archive), nullptr);
    EXPECT_EQ(pool.notificationWindows().size(), 2u);
    EXPECT_FALSE(pool.canBeReused(5, 1));
}

TEST_F(PoolFixture, ClicksRunTheActionHandlerAndClosesByTheUserTheCloseHandler)
{
    Show(L"clicked", 1);
    Show(L"closed", 2);
    Show(L"expired", 3);
    presenter->calls.clear();
    presenter->Click(1);
    presenter->CloseByItself(2, true);
    presenter->CloseByItself(3, false);
    // Key 1 was closed by the first click, so a second click on it must neither run the handler
    // again nor close anything.
    presenter->Click(1);
    presenter->CloseByItself(9, true);
    EXPECT_EQ(ran, (std::vector<std::string>{"click clicked", "close closed"}))
        << "a click runs no close handler, a time-out none, an unknown key nothing";
    EXPECT_EQ(presenter->calls, (Calls{"close 1"})) << "a clicked notification is closed by the pool";
    EXPECT_TRUE(pool.notificationWindows().empty());
}

TEST_F(PoolFixture, TheOldestCloseWhenTheBoundIsReached)
{
    // Number 0 is never reused, so each pass opens another notification and the keys run from 1 to
    // kMaxOpen.
    for (std::size_t i = 0; i < NotificationPool::kMaxOpen; ++i)
        Show(L"n", 0);
    const std::string oldest = pool.notificationWindows().front()->encode();
    presenter->calls.clear();
    Show(L"one more", 0);
    Show(L"and another", 0);
    // Keys go on counting after a close and are not handed out again. With the pool full, the next
    // post first closes key 1 and then opens key kMaxOpen + 1, so the count never passes the
    // bound.
    const std::string next = std::to_string(NotificationPool::kMaxOpen + 1);
    EXPECT_EQ(presenter->calls, (Calls{"close 1", "post " + next + " T|one more|5", "close 2",
                                       "post " + std::to_string(NotificationPool::kMaxOpen + 2) + " T|and another|5"}));
    EXPECT_EQ(pool.notificationWindows().size(), NotificationPool::kMaxOpen);
    EXPECT_EQ(NotificationData::decode(oldest), nullptr);
    EXPECT_TRUE(ran.empty()) << "closed to make room, not by the user";
    EXPECT_EQ(pool.last()->informativeText(), L"and another");
}

TEST_F(PoolFixture, AnEmptyTitleGivesTheProductsAndWithoutAPresenterNothingStays)
{
    Show(L"text", 0, 0, L"", 0);
    EXPECT_EQ(presenter->calls, (Calls{"post 1 Rondelmark|text|0"}));

    pool.SetPresenter(nullptr);
    EXPECT_FALSE(presenter->Listens());
    // Counted before the dropped post. An equal count afterwards shows that its data left the
    // registry too, and not just the pool's list.
    const std::size_t registered = NotificationData::registeredCount();
    Show(L"dropped", 4);
    EXPECT_TRUE(pool.notificationWindows().empty());
    EXPECT_EQ(NotificationData::registeredCount(), registered);
}

TEST(NotificationPool, WorkFromOtherThreadsRunsOnTheMainThread)
{
    auto loop = std::make_shared<rdgui::MainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    auto presenter = std::make_shared<rdtest::FakeNotificationPresenter>();
    {
        // The inner scope destroys the pool while the loop lives on, which the last RunPending
        // below depends on.
        NotificationPool pool;
        pool.SetPresenter(presenter);
        // Joining before the checks keeps the threads from overlapping: both calls are queued by
        // then and neither has run.
        std::thread([&] {
            pool.showNotificationFromTrayNotification(L"x", L"T", 3, 1, true, {}, {}, 1, 0, "", 0);
            pool.dismissNotificationWithId(3);
        }).join();
        EXPECT_TRUE(presenter->calls.empty());
        EXPECT_EQ(loop->RunPending(), 2u);
        EXPECT_EQ(presenter->calls, (Calls{"post 1 T|x|1", "close 1"}));
        pool.showNotificationFromTrayNotification(L"here", L"T", 0, 1, false, {}, {}, 0, 0, "", 0);
        EXPECT_EQ(presenter->calls.size(), 3u) << "on the main thread it runs at once";
        std::thread([&] { pool.showNotificationFromTrayNotification(L"late", L"T", 0, 1, false, {}, {}, 0, 0, "", 0); }).join();
    }
    // The queued call still counts as one piece of run work, although it finds its pool gone and
    // posts nothing.
    EXPECT_EQ(loop->RunPending(), 1u);
    EXPECT_EQ(presenter->calls.size(), 3u) << "the pool has gone: its queued work does nothing";
    // The loop is shared by the whole process, so it is taken out again before other tests run.
    rdgui::CMainThreadCall::SetLoop(nullptr);
}

TEST(NotificationData, AnArchiveLeadsToTheLiveObjectUntilItIsDiscarded)
{
    const std::shared_ptr<NotificationData> data = NotificationData::init();
    const std::shared_ptr<NotificationData> other = NotificationData::init();
    EXPECT_NE(data->identifier(), other->identifier());
    EXPECT_EQ(NotificationData::decode(data->encode()), data);
    data->discard();
    // A discarded object can still be encoded and described; its archive just no longer leads back
    // to it.
    EXPECT_EQ(NotificationData::decode(data->encode()), nullptr);
    EXPECT_EQ(NotificationData::decode(other->encode()), other);
    // Discarding the second object as well leaves no entry of this test in the shared registry.
    other->discard();
    EXPECT_NE(data->description().find(data->identifier()), std::string::npos);
}

} // namespace
} // namespace notificationpooltest
