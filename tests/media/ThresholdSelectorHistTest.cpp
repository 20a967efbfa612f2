/*
 * Pins down how energies are counted in bins and how a noise threshold is worked out from the
 * counts. One test drives the histogram alone; the others feed a selector one energy per call and
 * check the threshold that call returns. It starts at 35 and moves when a window is evaluated. The
 * evaluation comes with the energy after the full window, which is why the loops that run to i <=
 * 6400 end exactly on it.
 */
#include "media/codecs/SlidingEnergyHistogram.h"
#include "media/codecs/ThresholdSelectorHist.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include "ScopedUserSettings.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using rdmultimedia::SlidingEnergyHistogram;
using rdmultimedia::ThresholdSelectorHist;
namespace K = rdshared::UserSettingsKeys;

TEST(SlidingEnergyHistogramTest, BinsLevelsAndForgetsTheOldestBeyondItsCapacity)
{
    // 200 bins over 0 to 125 make each bin 0.625 wide: 25.3 / 0.625 = 40.48 lands in bin 40, and
    // 0.625 is the first level of bin 1.
    SlidingEnergyHistogram energies(6400, 200, 125.0f);
    struct Row {
        float level;
        int bin;
    };
    // Levels outside the range go to the nearest end bin and NaN to bin 0. Converting NaN or 1e30
    // straight to an integer is undefined in C++, so these rows need a bound before the cast.
    const Row rows[] = {{0.0f, 0},     {0.624f, 0},   {0.625f, 1},  {25.3f, 40}, {124.9f, 199},
                        {125.0f, 199}, {1e30f, 199}, {-3.0f, 0},   {-1e30f, 0}, {NAN, 0}};
    for (const Row& row : rows)
        EXPECT_EQ(energies.BinOf(row.level), row.bin) << row.level;

    energies.Add(50.0f); // bin 80
    for (int i = 0; i < 6399; ++i)
        energies.Add(25.0f); // bin 40
    EXPECT_EQ(energies.GetCount(), 6400u);
    EXPECT_EQ(energies.GetHistogram()[80], 1);
    // The sum adds bin numbers, not levels: one 80 and 6399 times 40.
    EXPECT_EQ(energies.GetSum(), 80.0f + 6399 * 40.0f);
    // One energy beyond the capacity pushes out the oldest, the single one in bin 80, so the count
    // stays at 6400.
    energies.Add(25.0f);
    EXPECT_EQ(energies.GetCount(), 6400u);
    EXPECT_EQ(energies.GetHistogram()[80], 0);
    EXPECT_EQ(energies.GetHistogram()[40], 6400);
    EXPECT_EQ(energies.GetSum(), 6400 * 40.0f);
    energies.Reset();
    EXPECT_EQ(energies.GetCount(), 0u);
    EXPECT_EQ(energies.GetSum(), 0.0f);
    EXPECT_EQ(energies.GetHistogram()[40], 0);
}

class ThresholdSelectorHistTest : public testing::Test {
protected:
    rdtest::ScopedUserSettings settings;
};

TEST_F(ThresholdSelectorHistTest, EvaluatesAfter6400EnergiesOrAfter3200SinceVoiceBegan)
{
    // Two classes far apart: noise in bin 40, voice in bin 80.
    ThresholdSelectorHist selector;
    for (int i = 0; i < 6400; ++i)
        ASSERT_EQ(selector.AddSample(i % 2 ? 25.0f : 50.0f, false), 35.0f) << i;
    // The candidate 21 lies below 35, so the threshold goes a third of the way down: (21 + 2 * 35)
    // / 3 = 30.33.
    EXPECT_NEAR(selector.AddSample(25.0f, false), (21.0f + 70.0f) / 3, 1e-4);
    // The window is empty after an evaluation; the energy that set it off is not carried over.
    EXPECT_EQ(selector.GetEnergies().GetCount(), 0u);

    ThresholdSelectorHist voiced;
    for (int i = 0; i < 3200; ++i)
        ASSERT_EQ(voiced.AddSample(i % 2 ? 25.0f : 50.0f, i == 0), 35.0f) << i;
    EXPECT_LT(voiced.AddSample(25.0f, false), 35.0f);

    // Voice that begins later counts from its first flag.
    ThresholdSelectorHist late;
    for (int i = 0; i < 1000; ++i)
        late.AddSample(25.0f, false);
    for (int i = 0; i < 3200; ++i)
        ASSERT_EQ(late.AddSample(50.0f, i == 0), 35.0f) << i;
    // Evaluated at energy 4201 in total, 1000 before the flag and 3201 from it on, well short of a
    // full window.
    EXPECT_LT(late.AddSample(25.0f, false), 35.0f);
}

TEST_F(ThresholdSelectorHistTest, SplitsTwoClassesAndFollowsAHigherCandidateSlowly)
{
    SlidingEnergyHistogram energies(6400, 200, 125.0f);
    for (int i = 0; i < 3000; ++i)
        energies.Add(25.2f);
    for (int i = 0; i < 1000; ++i)
        energies.Add(50.2f);
    const auto split = ThresholdSelectorHist::SplitHistogram(energies);
    // 25.2 falls in bin 40, and the threshold is that bin's lower edge, 40 * 0.625. The distance
    // is counted in bins, 80 - 40.
    EXPECT_FLOAT_EQ(split.threshold, 25.0f);
    EXPECT_FLOAT_EQ(split.distance, 40.0f);
    EXPECT_GT(split.separability, 0.0f);

    // Noise at 62.5 and voice at 100: the candidate 58.5 lies above 35, a twentieth of the way.
    ThresholdSelectorHist selector;
    float threshold = 0;
    for (int i = 0; i <= 6400; ++i)
        threshold = selector.AddSample(i % 4 ? 62.5f : 100.0f, false);
    // (58.5 + 665) / 20 = 36.175, a much smaller step than the third taken towards a lower
    // candidate.
    EXPECT_NEAR(threshold, (58.5f + 19 * 35.0f) / 20, 1e-4);
}

TEST_F(ThresholdSelectorHistTest, OnePeakOrCloseClassesLeaveTheThreshold)
{
    ThresholdSelectorHist onePeak;
    for (int i = 0; i <= 6400; ++i)
        ASSERT_EQ(onePeak.AddSample(30.0f, false), 35.0f);

    ThresholdSelectorHist close;
    for (int i = 0; i <= 6400; ++i)
        ASSERT_EQ(close.AddSample(i % 2 ? 30.0f : 33.0f, false), 35.0f); // 4 bins apart
}

TEST_F(ThresholdSelectorHistTest, ResetGoesBackTo35AndKeepsTheEnergies)
{
    ThresholdSelectorHist selector;
    for (int i = 0; i <= 6400; ++i)
        selector.AddSample(i % 2 ? 25.0f : 50.0f, false);
    // The loop ended on the evaluation, so this call stores the first energy of the next window.
    // That is the one energy still counted after Reset.
    ASSERT_LT(selector.AddSample(25.0f, false), 35.0f);
    selector.Reset();
    EXPECT_EQ(selector.GetEnergies().GetCount(), 1u);
    EXPECT_EQ(selector.AddSample(25.0f, false), 35.0f);
}

TEST_F(ThresholdSelectorHistTest, LogsTheHistogramOnlyWithTheLoggingSetting)
{
    rdtest::LogCapture log(0);
    {
        ThresholdSelectorHist quiet;
        for (int i = 0; i <= 6400; ++i)
            quiet.AddSample(i % 2 ? 25.0f : 50.0f, false);
        EXPECT_EQ(quiet.GetLogHistogram().GetSampleCount(), 0u);
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "VoIP: NoiseGate: Energy samples: "), 0);

    // Set before the selector is built, so the test holds whether the setting is read at
    // construction or per energy.
    settings.Set(K::MultiMedia_AudioNoisegateLogging, 1);
    ThresholdSelectorHist logging;
    // Stops one energy short of the evaluation, so that the log histogram can be seen full before
    // the next call writes it out and empties it.
    for (int i = 0; i < 6400; ++i)
        logging.AddSample(i % 2 ? 25.0f : 50.0f, false);
    EXPECT_EQ(logging.GetLogHistogram().GetSampleCount(), 6400u);
    logging.AddSample(25.0f, false);
    const auto lines = log.Lines();
    // The histogram, the candidate, the threshold, d, v, and the separated mark.
    EXPECT_EQ(rdtest::CountContaining(lines, "VoIP: NoiseGate: Energy samples: "), 6);
    EXPECT_EQ(rdtest::CountContaining(lines, "UUU   ^^^   UUU"), 1);
    EXPECT_EQ(logging.GetLogHistogram().GetSampleCount(), 0u);
}

} // namespace
