#include "media/audio/JitterEstimatorB.h"
#include "media/audio/PeakDetector.h"

#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace {

using rdmultimedia::JitterEstimatorB;
using rdmultimedia::PeakDetector;

// Feeds packets numbered on from `next`, each arriving `delay` takes after its regular take.
struct Stream {
    JitterEstimatorB estimator{20.0};
    int32_t next = 0;

    void Packet(int32_t delay) { estimator.AddPacket(next, next + delay), ++next; }
    void Regular(int count)
    {
        for (int i = 0; i < count; ++i)
            Packet(0);
    }
    // A regular packet (the detector arms only above a lower value), a delay spike, and the
    // regular packets the detector needs to report it.
    void Spike(int32_t delay)
    {
        Packet(0);
        Packet(delay);
        Regular(delay - estimator.GetDetectorThreshold());
    }
};

TEST(PeakDetectorTest, APeakIsReportedWhenItsHoldRunsOutAndOnlyAboveTheThreshold)
{
    std::vector<std::pair<int32_t, uint32_t>> peaks;
    int samples = 0;
    PeakDetector detector(3);
    detector.ConnectSample([&](int32_t) { ++samples; });
    detector.ConnectPeak([&](int32_t peak, uint32_t values) { peaks.emplace_back(peak, values); });
    for (int32_t value : {0, 0, 30})
        detector.Update(value);
    for (int i = 0; i < 26; ++i)
        detector.Update(0);
    EXPECT_TRUE(peaks.empty());
    detector.Update(0);
    EXPECT_EQ(peaks, (std::vector<std::pair<int32_t, uint32_t>>{{30, 30}}));
    EXPECT_EQ(samples, 30);

    // Below the threshold nothing is reported; a reset reports a pending peak only when asked.
    peaks.clear();
    for (int32_t value : {0, 2, 0, 0, 0, 0})
        detector.Update(value);
    detector.Update(10);
    detector.Reset(false);
    detector.Update(0);
    detector.Update(10);
    detector.Finish();
    EXPECT_EQ(peaks, (std::vector<std::pair<int32_t, uint32_t>>{{10, 2}}));
}

TEST(JitterEstimatorBTest, ConstantsAtTwentyMilliseconds)
{
    Stream stream;
    const JitterEstimatorB& e = stream.estimator;
    EXPECT_EQ(e.GetEstimate(), 5.0);
    EXPECT_EQ(e.GetMinEstimate(), 5);
    EXPECT_EQ(e.GetMaxEstimate(), 200);
    EXPECT_EQ(e.GetPeakThreshold(), 15);
    EXPECT_EQ(e.GetPeakGap(), 4);
    EXPECT_EQ(e.GetDetectorThreshold(), 3);
    EXPECT_DOUBLE_EQ(e.GetPeakDecay(), std::pow(0.5, 20.0 / 60000));
    EXPECT_EQ(e.GetDelayPeaks().GetWindow().GetCapacity(), 3000);
    EXPECT_EQ(e.GetMinimumDelays().GetWindow().GetCapacity(), 500);
    stream.estimator.SetFewDropsMode(1);
    EXPECT_EQ(e.GetMinEstimate(), 50);
    EXPECT_EQ(e.GetPeakThreshold(), 100);
    stream.estimator.SetFewDropsMode(7);
    EXPECT_EQ(e.GetMinEstimate(), 50);
    stream.estimator.SetFewDropsMode(0);
    EXPECT_EQ(e.GetMinEstimate(), 5);
    EXPECT_EQ(JitterEstimatorB(10.0).GetEstimate(), 10.0);
}

TEST(JitterEstimatorBTest, ARegularStreamStaysAtTheFloorAndFewDropsModeDecaysFromSixtyToFifty)
{
    Stream normal;
    normal.Regular(1000);
    EXPECT_EQ(normal.estimator.GetEstimate(), 5.0);
    EXPECT_EQ(normal.estimator.GetOutlierWalkCount(), 0u);

    Stream fewDrops;
    fewDrops.estimator.SetFewDropsMode(1);
    fewDrops.Regular(1);
    EXPECT_EQ(fewDrops.estimator.GetEstimate(), 5.0);
    fewDrops.Regular(1);
    EXPECT_DOUBLE_EQ(fewDrops.estimator.GetEstimate(), 60.0);
    // A minute of packets halves the distance to the candidate.
    fewDrops.Regular(3000);
    EXPECT_NEAR(fewDrops.estimator.GetEstimate(), 55.0, 1e-6);
}

TEST(JitterEstimatorBTest, ASpikeIsReportedAfterItsHoldAndTakenAsAnOutlier)
{
    Stream stream;
    stream.Regular(50);
    stream.Packet(30);
    stream.Regular(26);
    EXPECT_EQ(stream.estimator.GetEstimate(), 5.0);
    stream.Regular(1);
    EXPECT_DOUBLE_EQ(stream.estimator.GetEstimate(), 19.2);
    EXPECT_EQ(stream.estimator.GetDelayPeaks().GetHistogram().Max(), 30);
    stream.Regular(100);
    EXPECT_LT(stream.estimator.GetEstimate(), 19.2);
    EXPECT_GT(stream.estimator.GetEstimate(), 19.0);

    // A reset keeps the peaks: the floor until the next packet, then the estimate from them.
    const double before = stream.estimator.GetEstimate();
    stream.estimator.Reset();
    EXPECT_EQ(stream.estimator.GetEstimate(), 5.0);
    stream.Regular(1);
    EXPECT_NEAR(stream.estimator.GetEstimate(), before, 0.01);
}

TEST(JitterEstimatorBTest, TheLastGapAmongTheTopPeaksMarksTheOutliers)
{
    Stream stream;
    stream.Regular(20);
    for (int32_t peak : {100, 20, 19})
        stream.Spike(peak);
    EXPECT_LT(stream.estimator.GetEstimate(), 19.2);
    stream.Spike(18);
    // 100 is the outlier above the gap to 20: the candidate is 21.
    EXPECT_DOUBLE_EQ(stream.estimator.GetEstimate(), 21 * 1.2);
}

TEST(JitterEstimatorBTest, ACandidateAtTheMaximumLeavesTheEstimate)
{
    Stream stream;
    stream.Regular(20);
    for (int i = 0; i < 3; ++i)
        stream.Spike(250);
    stream.Packet(0);
    stream.Packet(250);
    stream.Regular(246);
    const double before = stream.estimator.GetEstimate();
    stream.Regular(1);
    // Four peaks of 250 leave no gap: the candidate 251 reaches the maximum of 200.
    EXPECT_EQ(stream.estimator.GetDelayPeaks().GetHistogram().GetSampleCount(), 19u + 4 * 249);
    EXPECT_EQ(stream.estimator.GetEstimate(), before);
    EXPECT_GT(stream.estimator.GetOutlierWalkCount(), 0u);
}

TEST(JitterEstimatorBTest, AStampGapTurnsGaplessOffWithOneLine)
{
    rdtest::LogCapture log(0);
    Stream stream;
    stream.Regular(3);
    stream.next += 1;
    stream.Regular(1);
    EXPECT_FALSE(stream.estimator.IsGapless());
    EXPECT_TRUE(stream.estimator.IsIncreasing());
    stream.next -= 3;
    stream.Regular(2);
    EXPECT_TRUE(stream.estimator.IsIncreasing());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Jitter: ** Unordered packet detected!"), 1);
    stream.estimator.SetStreamInfo(false, false);
    stream.estimator.LogState(L"JB ", L"x");
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "JB Jitter estimator x (Latest stamp = 3)"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "JB   Stream info: Lossless=0, Ordered=0"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "JB   Jitter mode: Peak mode"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "JB   Jitter: 5.0"), 1);
}

// Stamps and takes that wrap, jump by 2^31 or go back: the arithmetic wraps and the estimate stays
// between its floor and the largest value a candidate below the maximum gives.
TEST(JitterEstimatorBTest, WrappingAndJumpingInputKeepsTheEstimateInRange)
{
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    JitterEstimatorB estimator(20.0);
    const std::vector<std::pair<int32_t, int32_t>> packets = {
        {kMax - 1, 0}, {kMax, 1}, {kMin, 2}, {kMin + 1, 3}, {0, 4}, {kMin, kMax}, {5, kMin}, {4, -100}, {kMax, kMax}, {3, 2}};
    for (int round = 0; round < 50; ++round)
        for (const auto& [stamp, take] : packets) {
            estimator.AddPacket(stamp, take);
            EXPECT_GE(estimator.GetEstimate(), 5.0);
            EXPECT_LT(estimator.GetEstimate(), 200 * 1.2);
        }
    estimator.OnSenderStatus(true);
    estimator.AddPacket(1, 1);
    EXPECT_GE(estimator.GetEstimate(), 5.0);
}

} // namespace
