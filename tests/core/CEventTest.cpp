#include "core/CEvent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace rdhelper;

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
