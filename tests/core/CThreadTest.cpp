#include "core/CEvent.h"
#include "core/CThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace rdhelper;

TEST(CThread, RunsUntilAskedToStopAndJoinsOnce)
{
    auto started = std::make_shared<CEvent>(false);
    std::shared_ptr<CThread> thread;
    int rounds = 0;
    thread.reset(new CThread([&] {
        started->Set(CEvent::Signalled, true);
        while (!thread->IsStopRequested())
            ++rounds;
    }));
    EXPECT_FALSE(thread->Join()) << "nothing started yet";
    thread->Start();
    EXPECT_EQ(started->Wait(CEvent::NoTimeout), CEvent::Signalled);
    EXPECT_FALSE(thread->IsStopRequested());
    thread->RequestStop();
    EXPECT_TRUE(thread->IsStopRequested());
    EXPECT_TRUE(thread->Join());
    EXPECT_FALSE(thread->Join());
    EXPECT_GE(rounds, 0);
}

TEST(CThread, JoinOnItsOwnThreadReturnsFalse)
{
    std::shared_ptr<CThread> thread;
    auto done = std::make_shared<CEvent>(false);
    bool selfJoin = true;
    thread.reset(new CThread([&] {
        selfJoin = thread->Join();
        done->Set(CEvent::Signalled, true);
    }));
    thread->Start();
    done->Wait(CEvent::NoTimeout);
    EXPECT_TRUE(thread->Join());
    EXPECT_FALSE(selfJoin);
}

TEST(CThread, WorkThatDropsTheLastOwnerDetachesItsThread)
{
    auto go = std::make_shared<CEvent>(false);
    auto done = std::make_shared<CEvent>(false);
    auto holder = std::make_shared<std::shared_ptr<CThread>>();
    std::weak_ptr<CThread> watch;
    {
        auto thread = std::shared_ptr<CThread>(new CThread([holder, go, done] {
            go->Wait(CEvent::NoTimeout);
            holder->reset(); // the last owner: the destructor runs here, on the thread itself
            done->Set(CEvent::Signalled, true);
        }));
        *holder = thread;
        watch = thread;
        thread->Start();
    }
    go->Set(CEvent::Signalled, true);
    EXPECT_EQ(done->Wait(CEvent::NoTimeout), CEvent::Signalled);
    EXPECT_TRUE(watch.expired());
}

TEST(CThread, DestructorJoinsAFinishedThread)
{
    bool ran = false;
    {
        CThread thread([&] { ran = true; });
        thread.Start();
    }
    EXPECT_TRUE(ran);
}

TEST(CEvent, ValueSetBeforeTheWaitReturnsAtOnce)
{
    CEvent manual(false);
    manual.Set(4, false);
    EXPECT_EQ(manual.Wait(std::chrono::hours(1)), 4);
    EXPECT_EQ(manual.Get(), 4) << "kept without auto-reset";
    manual.Reset();
    EXPECT_EQ(manual.Get(), 0);

    CEvent automatic(true);
    automatic.Set(1, false);
    EXPECT_EQ(automatic.Wait(CEvent::NoTimeout), 1);
    EXPECT_EQ(automatic.Get(), 0);
}

TEST(CEvent, TimeOutSticksUntilCleared)
{
    CEvent event(false);
    EXPECT_EQ(event.Wait(std::chrono::milliseconds(2)), CEvent::TimedOut);
    EXPECT_EQ(event.Get(), CEvent::TimedOut);
    EXPECT_EQ(event.Wait(std::chrono::hours(1)), CEvent::TimedOut) << "returns at once";
    event.ClearIf(CEvent::Stopped);
    EXPECT_EQ(event.Get(), CEvent::TimedOut);
    event.ClearIf(CEvent::TimedOut);
    EXPECT_EQ(event.Get(), 0);
    EXPECT_EQ(event.Wait(std::chrono::microseconds(-5)), CEvent::TimedOut);

    CEvent automatic(true);
    EXPECT_EQ(automatic.Wait(std::chrono::milliseconds(1)), CEvent::TimedOut);
    EXPECT_EQ(automatic.Get(), 0);
    automatic.Set(1, false);
    EXPECT_EQ(automatic.Wait(std::chrono::microseconds::max()), 1);
}

TEST(CEvent, SetWakesOneOrAllWaiters)
{
    for (bool autoReset : {false, true}) {
        SCOPED_TRACE(autoReset);
        CEvent event(autoReset);
        std::mutex lock;
        std::condition_variable changed;
        std::vector<int32_t> results;
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i)
            waiters.emplace_back([&] {
                const int32_t value = event.Wait(CEvent::NoTimeout);
                std::lock_guard<std::mutex> guard(lock);
                results.push_back(value);
                changed.notify_all();
            });
        auto awaitResults = [&](size_t count) {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait(guard, [&] { return results.size() >= count; });
        };

        event.Set(CEvent::Stopped, true);
        if (!autoReset) {
            awaitResults(3);
        } else {
            // Only the first waiter to see the value gets it; the others wait on.
            for (size_t seen = 1; seen < 3; ++seen) {
                awaitResults(seen);
                event.Set(CEvent::Signalled, false);
            }
            awaitResults(3);
        }
        for (auto& waiter : waiters)
            waiter.join();
        std::sort(results.begin(), results.end());
        EXPECT_EQ(results, autoReset ? (std::vector<int32_t>{1, 1, 4}) : (std::vector<int32_t>{4, 4, 4}));
    }
}
