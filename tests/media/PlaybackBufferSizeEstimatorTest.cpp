#include "media/audio/ConsumptionPeriodStatistics.h"
#include "media/audio/PlaybackBufferSizeEstimator.h"

#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

namespace {

using rdmultimedia::PlaybackBufferSizeEstimator;

void Calm(PlaybackBufferSizeEstimator& estimator, int updates)
{
    for (int i = 0; i < updates; ++i)
        estimator.Update(false);
}

TEST(PlaybackBufferSizeEstimatorTest, GrowsOnlyAfterASoonUnderrun)
{
    PlaybackBufferSizeEstimator estimator(320);
    EXPECT_EQ(estimator.GetSize(), 640u);
    EXPECT_TRUE(estimator.Update(true)); // a new estimator grows at its first underrun
    EXPECT_EQ(estimator.GetSize(), 960u);
    Calm(estimator, 999);
    EXPECT_TRUE(estimator.Update(true));
    EXPECT_EQ(estimator.GetSize(), 1280u);
    Calm(estimator, 1000);
    EXPECT_FALSE(estimator.Update(true)); // after a long calm only the count restarts
    EXPECT_EQ(estimator.GetSize(), 1280u);
}

TEST(PlaybackBufferSizeEstimatorTest, ShrinksOnThe5002ndCalmUpdateAndStaysInRange)
{
    PlaybackBufferSizeEstimator estimator(320);
    estimator.Update(true);
    Calm(estimator, 5001);
    EXPECT_EQ(estimator.GetSize(), 960u);
    EXPECT_TRUE(estimator.Update(false));
    EXPECT_EQ(estimator.GetSize(), 640u);

    PlaybackBufferSizeEstimator large(4000);
    EXPECT_EQ(large.GetSize(), 8000u);
    EXPECT_TRUE(large.Update(false));
    EXPECT_EQ(large.GetSize(), 6400u);
    for (int i = 0; i < 30; ++i)
        large.Update(true);
    EXPECT_EQ(large.GetSize(), 6400u);

    PlaybackBufferSizeEstimator small(100);
    EXPECT_TRUE(small.Update(false));
    EXPECT_EQ(small.GetSize(), 320u);
    Calm(small, 20000);
    EXPECT_EQ(small.GetSize(), 320u);
    EXPECT_EQ(small.Query(), 0u);
}

TEST(ConsumptionPeriodStatisticsTest, TakesTwentyMillisecondsApartAreCountedPerTakeAndPerTen)
{
    rdmultimedia::ConsumptionPeriodStatistics statistics;
    statistics.Configure(500);
    EXPECT_EQ(statistics.PerTake().GetStatistics().GetWindowSize(), 500u);
    EXPECT_EQ(statistics.PerTenTakes().GetStatistics().GetWindowSize(), 50u);
    for (uint64_t take = 0; take <= 20; ++take)
        statistics.RecordTake(1000000 + take * 20000);
    // The first take has no period before it: a missing sample.
    EXPECT_EQ(statistics.PerTake().GetHistogram().GetSampleCount(), 21u);
    EXPECT_EQ(statistics.PerTake().GetHistogram().GetMissingCount(), 1u);
    EXPECT_DOUBLE_EQ(statistics.PerTake().GetHistogram().Mean(), 20.0);
    EXPECT_EQ(statistics.PerTenTakes().GetHistogram().GetSampleCount(), 2u);
    EXPECT_DOUBLE_EQ(statistics.PerTenTakes().GetHistogram().Mean(), 20.0);

    rdtest::LogCapture log(0);
    statistics.LogBlock(L"JB   ");
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "JB   Get period in ms:                          Histogram"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "JB   Get period in ms (averaged over 10 gets):  Histogram"), 1);
    statistics.Clear();
    statistics.RecordTake(5000000);
    statistics.RecordTake(5020000);
    EXPECT_EQ(statistics.PerTake().GetStatistics().GetWindow().size(), 2u);
    EXPECT_EQ(statistics.PerTake().GetStatistics().GetWindow().back().value, 20.0);
}

} // namespace
