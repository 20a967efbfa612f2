/*
 * Checks the statistics over the differences between successive packet stamps, and a signal that
 * emits an event count at the end of each window of ticks. The sequence tests add stamps, then
 * read the delta histogram, the gapless and ordered marks and the logged report; writing a report
 * starts a new period, so later checks depend on where it was called. The signal test connects its
 * slots first and then ticks by hand.
 */
#include "media/stats/ArrivalSequenceStatistics.h"
#include "media/stats/PeriodicCountSignal.h"

#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using rdmultimedia::ArrivalSequenceStatistics;
using rdmultimedia::OptionalValue;
using rdmultimedia::PeriodicCountSignal;

// Turns the histogram back into a flat list, with a bin's index repeated as often as it was
// counted. The list follows the bins, not the order of arrival, and leaves out samples counted in
// the open ranges.
std::vector<int> Deltas(const ArrivalSequenceStatistics& statistics)
{
    std::vector<int> deltas;
    for (const auto& bin : statistics.GetDeltas().ListBins(false, false, std::nullopt))
        deltas.insert(deltas.end(), bin.count, bin.index);
    return deltas;
}

TEST(ArrivalSequenceStatisticsTest, ADeltaOtherThanOneEndsGaplessAndFreezesOrdered)
{
    rdtest::LogCapture log(70);
    ArrivalSequenceStatistics statistics;
    statistics.AddStamp(1); // disabled: nothing
    statistics.SetEnabled(true);
    statistics.AddStamp(0); // the first stamp only sets the last one
    EXPECT_TRUE(Deltas(statistics).empty());
    statistics.WriteReport(L"JB ");
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "JB   Quality: Gapless=0, Ordered=0"), 1);

    // The deltas arrive as 1, 1, 1, 2, -1. The 2 ends gapless, and from then on ordered no longer
    // changes, so the -1 does not clear it.
    for (int32_t stamp : {1, 2, 3, 5, 4})
        statistics.AddStamp(stamp);
    EXPECT_EQ(Deltas(statistics), (std::vector<int>{-1, 1, 1, 1, 2}));
    EXPECT_FALSE(statistics.IsGapless());
    EXPECT_TRUE(statistics.IsOrdered());
    statistics.WriteReport(L"JB ");
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Jitter: ** Unordered packet detected!"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "JB Arrival sequence statistics: ---------------------"), 2);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "JB   Quality: Gapless=0, Ordered=1"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "JB   Stamp deltas: Histogram"), 2);
    // The report empties the histogram but keeps the last stamp, 4, so the 3 added next still
    // gives a delta of -1.
    EXPECT_TRUE(Deltas(statistics).empty());

    // Backwards while gapless clears ordered; a pause forgets the last stamp; stamps wrap.
    statistics.AddStamp(3);
    EXPECT_FALSE(statistics.IsOrdered());
    statistics.SetEnabled(false);
    statistics.SetEnabled(true);
    statistics.AddStamp(100);
    // From 100 to the smallest value wraps to 2147483548, above the range; from there to the
    // largest value wraps to -1. With the -1 from before the pause that makes three samples.
    statistics.AddStamp(std::numeric_limits<int32_t>::min());
    statistics.AddStamp(std::numeric_limits<int32_t>::max());
    EXPECT_EQ(Deltas(statistics), (std::vector<int>{-1, -1}));
    EXPECT_EQ(statistics.GetDeltas().GetAboveRange().count, 1u);
    EXPECT_EQ(statistics.GetDeltas().GetSampleCount(), 3u);
}

// A partner's stamps that jump anywhere between two reports: the histogram keeps the bins of its
// range and counts the rest in its open ranges, so neither it nor the report line grows with them.
TEST(ArrivalSequenceStatisticsTest, StampsThatJumpAnywhereKeepTheHistogramWithinItsRange)
{
    rdtest::LogCapture log(100);
    ArrivalSequenceStatistics statistics;
    statistics.SetEnabled(true);
    uint32_t stamp = 0;
    for (uint32_t i = 1; i <= 20000; ++i) {
        // Unsigned arithmetic lets the stamp wrap without undefined behaviour. The step differs in
        // each round, so a histogram without limits would need 19999 bins.
        stamp += i * 7919u;
        statistics.AddStamp(int32_t(stamp));
    }
    const auto& deltas = statistics.GetDeltas();
    // One bin for each delta from -kDeltaRange to kDeltaRange, zero included.
    EXPECT_LE(deltas.GetStoredBinCount(), size_t(2 * ArrivalSequenceStatistics::kDeltaRange + 1));
    EXPECT_EQ(deltas.GetSampleCount(), 19999u);
    statistics.WriteReport(L"JB ");
    const auto lines = log.Lines();
    ASSERT_EQ(rdtest::CountContaining(lines, "JB   Stamp deltas: "), 1);
    for (const auto& line : lines)
        EXPECT_LT(line.size(), 200u) << line;
}

TEST(PeriodicCountSignalTest, APeriodOfTenFiresOnTheTenthTickWithItsAverage)
{
    PeriodicCountSignal signal;
    std::vector<unsigned long> counts;
    std::vector<OptionalValue<double>> averages;
    signal.connect([&](unsigned long count) { counts.push_back(count); });
    signal.Average().connect([&](OptionalValue<double> average) { averages.push_back(average); });

    // These ticks must not count towards the window that SetPeriod starts below, or it would end
    // too early.
    for (int i = 0; i < 100; ++i)
        signal.Tick(); // period 0: no window ends
    EXPECT_TRUE(counts.empty());

    signal.SetPeriod(10);
    for (int tick = 1; tick <= 9; ++tick) {
        signal.CountEvent();
        signal.CountEvent();
        signal.Tick();
    }
    EXPECT_TRUE(counts.empty());
    signal.CountEvent();
    signal.Tick();
    // Nine ticks with two events and a tenth with one: 19 events, 19 / 10 = 1.9.
    EXPECT_EQ(counts, (std::vector<unsigned long>{19}));
    EXPECT_EQ(averages, (std::vector<OptionalValue<double>>{1.9}));
    EXPECT_EQ(signal.GetTicks(), 0u);

    signal.CountEvent();
    // Ends the window early, after one event and no tick. The count is still emitted, and the
    // average slot is called with an empty value.
    signal.Flush();
    EXPECT_EQ(counts.back(), 1u);
    EXPECT_FALSE(averages.back().HasValue());
}

} // namespace
