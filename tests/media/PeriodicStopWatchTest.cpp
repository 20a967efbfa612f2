#include "media/pipeline/PeriodicStopWatch.h"
#include "platform/MonotonicClock.h"

#include <gtest/gtest.h>

namespace {

using rdmultimedia::PeriodicStopWatch;

TEST(PeriodicStopWatchTest, AveragedOverTenTicksOf20msItPublishes20)
{
    rdplatform::ScopedManualClock clock;
    PeriodicStopWatch watch;
    watch.Configure(10, 100);
    watch.SetAveraging(true);
    watch.SetUnit(1000); // microseconds to milliseconds
    watch.SetBinWidth(1.0);
    watch.ResetHistogram();
    EXPECT_TRUE(watch.IsStarted());
    EXPECT_EQ(watch.GetStatistics().GetWindowSize(), 10u);
    for (int i = 0; i < 30; ++i) {
        watch.Tick(rdplatform::MonotonicClock::NowMicroseconds());
        clock.Advance(20);
    }
    const auto& window = watch.GetStatistics().GetWindow();
    ASSERT_EQ(window.size(), 3u);
    for (const auto& value : window) {
        ASSERT_TRUE(value.HasValue());
        EXPECT_DOUBLE_EQ(value.Get(), 20.0);
    }
    EXPECT_EQ(watch.GetHistogram().GetSampleCount(), 3u);
    EXPECT_DOUBLE_EQ(watch.GetHistogram().GetMean(), 20.0);
}

TEST(PeriodicStopWatchTest, EveryTickWithoutAveragingAndAnEmptyFirstPublication)
{
    rdplatform::ScopedManualClock clock;
    PeriodicStopWatch watch;
    watch.Configure(1, 3);
    watch.SetUnit(1000);
    const uint64_t steps[] = {0, 20, 25, 15};
    for (uint64_t step : steps) {
        clock.Advance(step);
        watch.Tick(rdplatform::MonotonicClock::NowMicroseconds());
    }
    // The first tick only records its stamp; the window keeps the last three.
    const auto& window = watch.GetStatistics().GetWindow();
    ASSERT_EQ(window.size(), 3u);
    EXPECT_DOUBLE_EQ(window[0].Get(), 20.0);
    EXPECT_DOUBLE_EQ(window[1].Get(), 25.0);
    EXPECT_DOUBLE_EQ(window[2].Get(), 15.0);
    EXPECT_EQ(watch.GetHistogram().GetSampleCount(), 4u);
    EXPECT_EQ(watch.GetHistogram().GetUndefinedCount(), 1u);

    // After a reset the next tick starts afresh.
    watch.Reset();
    clock.Advance(500);
    watch.Tick(rdplatform::MonotonicClock::NowMicroseconds());
    ASSERT_EQ(window.size(), 1u);
    EXPECT_FALSE(window[0].HasValue());
}

} // namespace
