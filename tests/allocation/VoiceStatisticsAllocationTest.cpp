// The voice statistics count per packet without allocating once their bins exist: a histogram's
// add and remove, a full sliding window's push, and the jitter estimator on a steady stream.
#include "allocation/AllocationHooks.h"
#include "media/audio/JitterEstimatorB.h"
#include "media/stats/Histogram.h"
#include "media/stats/SlidingHistogram.h"

#include <gtest/gtest.h>

namespace {

TEST(VoiceStatisticsAllocationTest, SamplesInExistingBinsAllocateNothing)
{
    rdmultimedia::Histogram<int> histogram;
    histogram.SetBinWidth(1);
    histogram.SetUpperRange(100);
    histogram.Reset();
    for (int value = 0; value < 10; ++value)
        histogram.Add(value);
    rdmultimedia::SlidingHistogram<int> window;
    window.GetHistogram().SetBinWidth(1);
    window.SetCapacity(500);
    for (int i = 0; i < 1000; ++i)
        window.Push(i % 10);

    const size_t before = rdtest::t_allocations;
    for (int i = 0; i < 1000; ++i) {
        histogram.Add(i % 10);
        histogram.Add(100 + i); // the overflow bin
        histogram.Remove(i % 10);
        window.Push(i % 10);
        window.Push(rdmultimedia::OptionalValue<int>());
    }
    EXPECT_EQ(rdtest::t_allocations, before);
}

TEST(VoiceStatisticsAllocationTest, TheEstimatorOnASteadyStreamAllocatesNothing)
{
    rdmultimedia::JitterEstimatorB estimator(20.0);
    int32_t next = 0;
    const auto packet = [&](int32_t delay) { estimator.AddPacket(next, next + delay), ++next; };
    // Windows full, every delay 0 to 2 seen, and a peak reported so that the outlier walk runs.
    for (int i = 0; i < 4000; ++i)
        packet(i % 3);
    packet(40);
    for (int i = 0; i < 60; ++i)
        packet(i % 3);

    const size_t before = rdtest::t_allocations;
    const uint64_t walks = estimator.GetOutlierWalkCount();
    for (int i = 0; i < 2000; ++i)
        packet(i % 3);
    EXPECT_EQ(rdtest::t_allocations, before);
    EXPECT_GT(estimator.GetOutlierWalkCount(), walks);
}

} // namespace
