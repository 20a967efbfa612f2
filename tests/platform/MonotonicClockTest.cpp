#include "platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using rdplatform::MonotonicClock;

TEST(MonotonicClock, ManualClockInstallAdvanceRemove)
{
    EXPECT_FALSE(MonotonicClock::IsManual());
    const uint64_t real = MonotonicClock::NowMilliseconds();
    {
        rdplatform::ScopedManualClock clock(42);
        EXPECT_TRUE(MonotonicClock::IsManual());
        EXPECT_EQ(MonotonicClock::NowMilliseconds(), 42u);
        EXPECT_EQ(MonotonicClock::now().time_since_epoch(), std::chrono::milliseconds(42));
        clock.Advance(300000);
        EXPECT_EQ(clock.Now(), 300042u);
        EXPECT_EQ(MonotonicClock::NowMicroseconds(), 300042000u);
        EXPECT_GE(MonotonicClock::SystemMilliseconds(), real);
    }
    EXPECT_FALSE(MonotonicClock::IsManual());
    EXPECT_GE(MonotonicClock::NowMilliseconds(), real);
    EXPECT_GE(MonotonicClock::NowMicroseconds() / 1000, real);
}

TEST(MonotonicClock, AdvancesFromSeveralThreadsAddUp)
{
    rdplatform::ScopedManualClock clock(0);
    std::atomic<bool> decreased{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            uint64_t previous = 0;
            for (int i = 0; i < 1000; ++i) {
                clock.Advance(1);
                const uint64_t now = MonotonicClock::NowMilliseconds();
                if (now < previous)
                    decreased = true;
                previous = now;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(clock.Now(), 4000u);
    EXPECT_FALSE(decreased);
}
