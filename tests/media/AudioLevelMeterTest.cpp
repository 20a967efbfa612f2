#include "media/audio/AudioLevelMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace audiolevelmetertest {
namespace {

using rdmultimedia::AudioLevelMeter;

TEST(AudioLevelMeterTest, TheFirstLevelComesWithTheWindowsLastValue)
{
    AudioLevelMeter meter(16000);
    EXPECT_EQ(meter.GetWindowSize(), 534u);
    // A square wave of ±1000: the filter keeps it near its height, so every magnitude is large.
    for (int i = 0; i < 533; ++i)
        ASSERT_EQ(meter.ProcessSample(i % 2 ? 1000 : -1000), 0.0f) << i;
    const float first = meter.ProcessSample(1000);
    EXPECT_GT(first, 55.0f);
    EXPECT_LT(first, 20.0f * std::log10(2000.0f));
}

TEST(AudioLevelMeterTest, FilterTruncatesTowardZeroAndClampsAndTheMeanIsAnInteger)
{
    // At 30 Hz the window holds 2 values, so each level shows the last two filtered magnitudes.
    AudioLevelMeter meter(30);
    EXPECT_EQ(meter.ProcessSample(32767), 0.0f); // 32767 × 0.996 = 32635.9 → 32635
    // (−32768 + 32635 − 32767) × 0.996 = −32768.4 → clamped to −32768: mean (32635 + 32768) / 2 = 32701
    EXPECT_FLOAT_EQ(meter.ProcessSample(-32768), 20.0f * std::log10(32701.0f));
    // From rest 1 gives 0.996 → 0, then 2 gives (2 + 0 − 1) × 0.996 → 0: an all-zero window is 0 dB, not −∞.
    AudioLevelMeter quiet(30);
    quiet.ProcessSample(1);
    EXPECT_EQ(quiet.ProcessSample(2), 0.0f);
    // The mean is an integer: magnitudes 3 and 2 give 2, then 2 and 1 give 1, which is 0 dB.
    AudioLevelMeter small(30);
    small.ProcessSample(4);                                                // 3.98 → 3
    EXPECT_FLOAT_EQ(small.ProcessSample(4), 20.0f * std::log10(2.0f));     // (4 + 3 − 4) × 0.996 → 2
    EXPECT_EQ(small.ProcessSample(0), 0.0f);                               // (0 + 2 − 4) × 0.996 → −1
}

TEST(AudioLevelMeterTest, ConstantInputDecaysToRestAndFullScaleStaysBelowItsBound)
{
    AudioLevelMeter dc(16000);
    float previous = std::numeric_limits<float>::infinity();
    float level = 0;
    for (int i = 0; i < 16000; ++i) {
        level = dc.ProcessSample(10000);
        if (i >= 534) {
            ASSERT_LE(level, previous) << i;
            previous = level;
        }
    }
    EXPECT_EQ(level, 0.0f);

    AudioLevelMeter loud(16000);
    float peak = 0;
    for (int i = 0; i < 4000; ++i)
        peak = std::max(peak, loud.ProcessSample(i % 2 ? 32767 : -32768));
    EXPECT_GT(peak, 90.0f);
    EXPECT_LE(peak, 20.0f * std::log10(32768.0f));
}

TEST(AudioLevelMeterTest, GainInDecibels)
{
    const struct {
        float gain;
        float dB;
    } cases[] = {
        {1.0f, 20.0f * std::log10(1.0f / 1.02f)}, // about −0.17
        {0.0f, 20.0f * std::log10(50.0f)},        // about 33.98
        {0.019f, 20.0f * std::log10(50.0f)},
        {0.02f, 20.0f * std::log10(25.0f)},
        {-1.0f, 20.0f * std::log10(50.0f)},
        {std::numeric_limits<float>::quiet_NaN(), 20.0f * std::log10(50.0f)},
        {std::numeric_limits<float>::infinity(), 20.0f * std::log10(50.0f)},
    };
    AudioLevelMeter meter(16000);
    EXPECT_NEAR(meter.GetGainDb(), -0.172f, 0.001f); // 1.0 at start
    for (const auto& c : cases) {
        meter.SetGain(c.gain);
        EXPECT_NEAR(meter.GetGainDb(), c.dB, 1e-4f) << c.gain;
    }
}

} // namespace
} // namespace audiolevelmetertest
