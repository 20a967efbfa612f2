// The voice statistics count per packet without allocating once their bins exist: a histogram's
// add and remove, a full sliding window's push, the jitter estimator and the jitter buffer on a
// steady stream, and the mixer.
#include "allocation/AllocationHooks.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/audio/JitterBufferB.h"
#include "media/audio/JitterEstimatorB.h"
#include "media/pipeline/Data.h"
#include "media/voip/AudioMixerProcessor.h"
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

struct Payload : rdmultimedia::IJitterBufferPacketData {};

TEST(VoiceStatisticsAllocationTest, TheJitterBufferOnASteadyStreamAllocatesNothing)
{
    uint64_t now = 1000000;
    rdmultimedia::JitterBufferB buffer(20.0, {[&] { return now; }, [] { return 0u; }});
    const auto payload = std::make_shared<Payload>();
    rdmultimedia::JitterBufferPacket packet, out;
    packet.data = payload;
    int32_t stamp = 0;
    int results[7] = {};
    const auto period = [&](bool lose) {
        packet.stamp = stamp++;
        if (!lose)
            buffer.Put(packet);
        now += 20000;
        ++results[buffer.Get(out, now)];
    };
    for (int i = 0; i < 2000; ++i)
        period(i % 50 == 7);

    const size_t before = rdtest::t_allocations;
    for (int i = 0; i < 2000; ++i)
        period(i % 50 == 7);
    EXPECT_EQ(rdtest::t_allocations, before);
    EXPECT_GT(results[rdmultimedia::ResultSourcePacket], 3000);
    EXPECT_GT(results[rdmultimedia::ResultNextSourcePacketReasonMissingSourcePacket], 40);
}

// Its output frames come from the frame block cache once one has been released.
TEST(VoiceStatisticsAllocationTest, TheMixerOf32ParticipantsAllocatesNothingPerPeriod)
{
    std::vector<MultimediaPipeline::DataPtr> items;
    for (int i = 0; i < 32; ++i) {
        auto frame = rdmultimedia::AudioFrameMonoPCMInt16::Create(16000, 320);
        std::fill(frame->SampleData(), frame->SampleData() + 320, int16_t(i));
        items.push_back(frame);
    }
    const auto fused = std::make_shared<MultimediaPipeline::FusionData>(items);
    rdmultimedia::AudioMixerProcessor mixer;
    mixer.Process(fused);
    const size_t before = rdtest::t_allocations;
    for (int i = 0; i < 100; ++i)
        EXPECT_NE(mixer.Process(fused), nullptr);
    EXPECT_EQ(rdtest::t_allocations, before);
}

} // namespace
