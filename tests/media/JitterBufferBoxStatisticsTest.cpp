/*
 * Feeds hand-written runs of get results into a statistics object and checks the counts,
 * histograms and report lines that come out. Fed turns a list of Get values into a filled object,
 * and most checks read its getters. The report tests create the log capture before calling Report
 * and then look for lines by their text.
 */
#include "media/stats/JitterBufferBoxStatistics.h"

#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using rdmultimedia::JitterBufferBoxStatistics;

// The defaults describe a get that deletes nothing, with target 4 and 2 buffered, so a test spells
// out just the fields it is about.
struct Get {
    int result;
    uint32_t deleted = 0;
    uint32_t target = 4;
    uint32_t buffered = 2;
};

// The order of the list matters, because a train is a run of neighbouring gets.
JitterBufferBoxStatistics Fed(const std::vector<Get>& gets)
{
    JitterBufferBoxStatistics statistics;
    for (const Get& get : gets)
        statistics.OnGet(get.result, get.deleted, get.target, get.buffered);
    return statistics;
}

// The line that holds `text`, from the first character after the prefix on.
std::string LineWith(const std::vector<std::string>& lines, const std::string& text)
{
    // Takes the first match. Where no line holds the text the result is empty, so a missing line
    // fails the comparison and prints the expected text.
    for (const auto& line : lines) {
        if (const auto at = line.find(text); at != std::string::npos)
            return line.substr(at);
    }
    return {};
}

TEST(JitterBufferBoxStatisticsTest, GapTrainsStandAsTheirLengthWhileTheyRun)
{
    // The results 1, 1, 4 make one train of 3, the 0 ends it, and the last 1 starts a train of 1.
    // A train adds as many samples as it is long: 3 at index 3 and 1 at index 1, four in all. The
    // last train counts although no later get has ended it.
    const auto statistics = Fed({{1}, {1}, {4}, {0}, {1}});
    EXPECT_EQ(statistics.GetLongestGapTrain(), 3u);
    const auto& trains = statistics.GetGapTrains();
    EXPECT_EQ(trains.GetSampleCount(), 4u);
    const auto bins = trains.GetBins(false, false, std::nullopt);
    ASSERT_EQ(bins.size(), 2u);
    EXPECT_EQ(bins[0].index, 1);
    EXPECT_EQ(bins[0].count, 1u);
    EXPECT_EQ(bins[1].index, 3);
    EXPECT_EQ(bins[1].count, 3u);
}

TEST(JitterBufferBoxStatisticsTest, DeletionsCountOutsideShutGetsButAlwaysRaiseTheLongestTrain)
{
    // The samples are 2 + 3 = 5. The 7 deletions come with result 6, so they add no samples and
    // still set the longest train.
    const auto statistics = Fed({{0, 2}, {0, 3}, {6, 7}});
    EXPECT_EQ(statistics.GetDeletionTrains().GetSampleCount(), 5u);
    EXPECT_EQ(statistics.GetLongestDeletionTrain(), 7u);
}

TEST(JitterBufferBoxStatisticsTest, ResultsAboveSevenCountAtSevenAndWithNoShare)
{
    // A negative result lands at 7 too, so 9 and -3 together give the count of 2.
    const auto statistics = Fed({{9}, {-3}, {0}});
    EXPECT_EQ(statistics.GetResultCount(7), 2u);
    EXPECT_EQ(statistics.GetGets(), 3u);
    EXPECT_FALSE(statistics.AllGetsShut());
    // With no gets at all the answer is true as well, so it does not prove that a get took place.
    EXPECT_TRUE(Fed({}).AllGetsShut());
    EXPECT_TRUE(Fed({{6}, {6}}).AllGetsShut());
}

TEST(JitterBufferBoxStatisticsTest, ReportWritesTheBlockAndResetStartsANewPeriod)
{
    rdtest::LogCapture log(0);
    auto statistics = Fed({{0, 2, 4, 1}, {0, 3, 6, 3}, {1, 0, 8, 0}, {6}});
    statistics.Report(L"JBS (x): ", false);
    const auto lines = log.Lines();
    EXPECT_EQ(LineWith(lines, "JBS (x): Jitter"), "JBS (x): Jitter buffer box statistics (#gets=4): -------------------");
    // s = 3 streamed gets: one gap, five deleted packets (more than 100 %).
    EXPECT_EQ(LineWith(lines, "Streaming"), "Streaming quality: gap-packets=33.33%, deleted-packets=166.67%, longest "
                                            "gap-train=1, longest deletion-train=3");
    // These shares are taken over all four gets, not over the three streamed ones: two results of
    // 0 give 50 %, the single 1 and the single 6 give 25 % each.
    EXPECT_EQ(LineWith(lines, "Interface"), "Interface results: is-shut=25.00%, original=50.00%, is-empty=25.00%, "
                                            "missing-next-available = 0.00%, missing = 0.00%, inserted=0.00%, "
                                            "is-rampingup=0.00%");
    // Target sizes 4, 6, 8 and the shut get's 4: mean 5.5, deviation sqrt(2.75).
    EXPECT_EQ(LineWith(lines, "Targetsize:"), "Targetsize: (min/avg/max, stddev) = (4 / 5.50 / 8, 1.66)");
    // Lengths 1, 3, 0 and the shut get's 2: mean 1.5, deviation sqrt(1.25).
    EXPECT_EQ(LineWith(lines, "Buffered-window lengths: ("), "Buffered-window lengths: (min/avg/max, stddev) = (0 / 1.50 / 3, 1.12)");
    EXPECT_EQ(rdtest::CountContaining(lines, "Gap-packets-count"), 0);

    statistics.Reset();
    EXPECT_EQ(statistics.GetGets(), 0u);
    EXPECT_EQ(statistics.GetDeletionTrains().GetSampleCount(), 0u);
    statistics.Report(L"JBS (x): ", true);
    // The capture still holds the first report, so a count of 1 means that the second one, with no
    // gets to show, wrote no header.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "#gets="), 1);
}

TEST(JitterBufferBoxStatisticsTest, WithoutStreamedGetsTheQualityLineIsLeftOutAndDetailsFollowWhenAsked)
{
    rdtest::LogCapture log(0);
    // Neither 5 nor 6 counts as a streamed get, so the quality shares would have nothing to divide
    // by.
    Fed({{5}, {6}, {5}}).Report(L"P: ", true);
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "Streaming quality"), 0);
    EXPECT_EQ(rdtest::CountContaining(lines, "Interface results: is-shut=33.33%, original=0.00%, is-empty=0.00%"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "P:   Gap-packets-count by gap-train length: "), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "P:   Deleted-packets-count by deletion-train length: "), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "P:   Targetsizes: "), 1);
    // The summary line and the detail line open with the same text, hence two matches.
    EXPECT_EQ(rdtest::CountContaining(lines, "P:   Buffered-window lengths: "), 2);
}

TEST(JitterBufferBoxStatisticsTest, AboveTheInfoLevelNothingIsWritten)
{
    rdtest::LogCapture log(200);
    Fed({{0}}).Report(L"P: ", true);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "#gets="), 0);
}

} // namespace
