/*
 * Checks how a histogram sorts samples into bins and open ranges, and what its mean, extremes,
 * percentiles and bin lists make of them. The tests that set bounds do so before Reset and add
 * samples after it, since the bounds they read back are aligned to whole bins. Several tests
 * remove samples again, because emptied bins can stay stored and must not show up in the results.
 */
#include "media/stats/Histogram.h"
#include "media/stats/HistogramStatistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using rdmultimedia::Histogram;

// Turns each range into one number so that a whole list compares at once. A range with both bounds
// gives its bin index; 1000 stands for the one open at the top and -1000 for the one open at the
// bottom, far from the indexes used here.
std::vector<int> Indexes(const std::vector<Histogram<int>::Range>& ranges)
{
    std::vector<int> indexes;
    for (const auto& range : ranges)
        indexes.push_back(range.lower.defined && range.upper.defined ? range.index : range.lower.defined ? 1000 : -1000);
    return indexes;
}

TEST(HistogramTest, PutsValuesIntoTheirBinsAndTheOpenRanges)
{
    Histogram<int> histogram;
    histogram.SetBinWidth(10);
    histogram.SetLowerBound(-15);
    histogram.SetUpperBound(25);
    histogram.Reset();
    // Realigned to whole bins: the lower bound down, the upper bound up.
    EXPECT_EQ(histogram.GetBelowRange().upper.value, -20);
    EXPECT_EQ(histogram.GetAboveRange().lower.value, 30);
    // The values sit on the edges: -21 is just below the range, 29 is the last value of bin 2, and
    // 30 already belongs above because upper bounds are exclusive. Division that truncates toward
    // zero would put -1 into bin 0 instead of bin -1.
    for (int value : {-21, -20, -11, -10, -1, 0, 5, 29, 30})
        histogram.Add(value);
    EXPECT_EQ(histogram.GetBelowRange().count, 1u);
    EXPECT_EQ(histogram.GetAboveRange().count, 1u);
    EXPECT_EQ(histogram.GetSampleCount(), 9u);
    // A negative value lies in the bin whose range holds it.
    for (const auto& bin : histogram.GetBins(false, false, std::nullopt))
        EXPECT_EQ(bin.count, bin.index == 2 ? 1u : 2u) << bin.index;
    // Bin 1, [10,20), got no sample and is missing here; the next call asks for empty bins too and
    // gets it.
    EXPECT_EQ(Indexes(histogram.GetBins(true, false, std::nullopt)), (std::vector<int>{-1000, -2, -1, 0, 2, 1000}));
    EXPECT_EQ(Indexes(histogram.GetBins(true, true, 20)), (std::vector<int>{-1000, -2, -1, 0, 1, 2, 1000}));
    // The mean uses the samples' own values, open ranges included: they add up to 1, so it is 1 /
    // 9.
    EXPECT_DOUBLE_EQ(histogram.GetMean(), (-21 - 20 - 11 - 10 - 1 + 0 + 5 + 29 + 30) / 9.0);
}

TEST(HistogramTest, MeanLeavesUndefinedSamplesOutAndClearKeepsTheSetUp)
{
    Histogram<double> histogram;
    // Without samples the mean is the smallest positive normal double, neither 0 nor a negative
    // number, so callers have to compare with exactly this value.
    EXPECT_EQ(histogram.GetMean(), std::numeric_limits<double>::min());
    histogram.SetBinWidth(0.5);
    histogram.SetUpperBound(1.2);
    histogram.Reset();
    EXPECT_DOUBLE_EQ(histogram.GetAboveRange().lower.value, 1.5);
    histogram.Add(1.0, 3);
    histogram.Add(rdmultimedia::OptionalValue<double>());
    // NaN is counted as undefined, like the empty optional before it: five samples, two of them
    // undefined, and a mean of 3.0 / 3.
    histogram.Add(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(histogram.GetSampleCount(), 5u);
    EXPECT_EQ(histogram.GetUndefinedCount(), 2u);
    EXPECT_DOUBLE_EQ(histogram.GetMean(), 1.0);
    histogram.Clear();
    EXPECT_EQ(histogram.GetSampleCount(), 0u);
    EXPECT_DOUBLE_EQ(histogram.GetAboveRange().lower.value, 1.5);
    EXPECT_EQ(histogram.GetBinWidth(), 0.5);
}

// A statistic whose values wander and leave again, as a sliding window's do: the map keeps the
// occupied bins and at most the empty ones of the last pruning interval.
TEST(HistogramTest, PruningKeepsTheMapToTheOccupiedBins)
{
    Histogram<int> histogram;
    constexpr int kWindow = 10;
    size_t most = 0;
    for (int value = 0; value < 5000; ++value) {
        histogram.Add(value);
        // From value 10 on, each step takes out the sample added ten steps earlier, so 4990 to
        // 4999 remain at the end.
        if (value >= kWindow)
            histogram.Remove(value - kWindow);
        most = std::max(most, histogram.GetStoredBinCount());
    }
    EXPECT_EQ(histogram.GetSampleCount(), uint32_t(kWindow));
    EXPECT_LE(most, kWindow + Histogram<int>::kAddsPerPruning);
    EXPECT_EQ(histogram.GetBins(false, false, std::nullopt).size(), size_t(kWindow));
}

TEST(HistogramTest, ExtremeValuesStayInRange)
{
    Histogram<int> histogram;
    histogram.SetBinWidth(7);
    histogram.Add(std::numeric_limits<int>::max());
    histogram.Add(std::numeric_limits<int>::min());
    Histogram<double> real;
    // 1e300 / 1e-300 is beyond the range of a double, so the bin number can't be computed
    // directly. Infinity, unlike NaN, still gets a bin.
    real.SetBinWidth(1e-300);
    real.Add(1e300);
    real.Add(-std::numeric_limits<double>::infinity());
    EXPECT_EQ(histogram.GetBins(false, false, std::nullopt).size(), 2u);
    EXPECT_EQ(real.GetBins(false, false, std::nullopt).size(), 2u);
    // With width 7 the bin of the largest int starts at 2147483646 and would end at 2147483653,
    // past the int range, so printing its bounds needs care too.
    EXPECT_FALSE(histogram.ToString().empty());
}

TEST(HistogramTest, HeavyWeightsSaturateTheSumAndTheSummaryFollowsTheBins)
{
    Histogram<int> histogram;
    histogram.SetBinWidth(1);
    histogram.Add(std::numeric_limits<int>::max(), std::numeric_limits<uint32_t>::max());
    // One such sample adds just under 2^63 to the sum; the second passes the signed 64-bit range,
    // and a wrapped sum would make the mean negative.
    histogram.Add(std::numeric_limits<int>::max(), std::numeric_limits<uint32_t>::max());
    EXPECT_GT(histogram.GetMean(), 0.0);
    histogram.Remove(std::numeric_limits<int>::max(), std::numeric_limits<uint32_t>::max());

    Histogram<int> small;
    small.SetBinWidth(1);
    for (int value : {4, 6, 8, 4})
        small.Add(value);
    const auto summary = small.GetMinMaxMeanStdDev();
    EXPECT_EQ(summary.minimum, 4);
    EXPECT_EQ(summary.maximum, 8);
    EXPECT_DOUBLE_EQ(summary.mean, 5.5);
    // The variance divides by the count, not by the count less one: (2.25 + 0.25 + 6.25 + 2.25) /
    // 4 = 2.75.
    EXPECT_DOUBLE_EQ(summary.standardDeviation, std::sqrt(2.75));
    const auto empty = Histogram<int>().GetMinMaxMeanStdDev();
    // Without samples the two extremes are crossed over, the minimum being above the maximum.
    EXPECT_EQ(empty.minimum, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(empty.maximum, std::numeric_limits<int32_t>::min());
    EXPECT_EQ(empty.standardDeviation, 0.0);
}

Histogram<int> UnitBins(std::initializer_list<int> values)
{
    Histogram<int> histogram;
    histogram.SetBinWidth(1);
    histogram.Reset();
    for (int value : values)
        histogram.Add(value);
    return histogram;
}

TEST(HistogramTest, MinimumMaximumAndMeanSkipEmptyBinsAndMissingSamples)
{
    Histogram<int> histogram = UnitBins({5, 5, 7});
    EXPECT_EQ(histogram.Min(), 5);
    EXPECT_EQ(histogram.Max(), 7);
    EXPECT_DOUBLE_EQ(histogram.Mean(), 17.0 / 3);
    histogram.AddSample(rdmultimedia::OptionalValue<int>());
    EXPECT_EQ(histogram.GetSampleCount(), 4u);
    EXPECT_EQ(histogram.GetMissingCount(), 1u);
    EXPECT_DOUBLE_EQ(histogram.Mean(), 17.0 / 3);
    for (int value : {5, 5, 7})
        histogram.Remove(value);
    // A missing sample is in no bin, so it has to be taken out through this call for the sample
    // count to reach 0.
    histogram.RemoveSample(rdmultimedia::OptionalValue<int>());
    // The bins are still stored, empty, until the next pruning.
    EXPECT_EQ(histogram.GetStoredBinCount(), 2u);
    EXPECT_EQ(histogram.Min(), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(histogram.Max(), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(histogram.Mean(), std::numeric_limits<double>::min());
    EXPECT_EQ(histogram.GetSampleCount(), 0u);
}

TEST(HistogramTest, AnUpperLimitSendsItsValueToTheOverflowAndTheExtremesIgnoreIt)
{
    Histogram<int> histogram;
    histogram.SetBinWidth(1);
    histogram.SetUpperRange(10);
    histogram.Reset();
    histogram.Add(10);
    histogram.Add(9);
    EXPECT_EQ(histogram.GetAboveRange().count, 1u);
    EXPECT_EQ(histogram.Max(), 9);
    // No lower limit was set, so no bottom range is listed.
    EXPECT_EQ(Indexes(histogram.ListBins(true, false, std::nullopt)), (std::vector<int>{9, 1000}));
}

TEST(HistogramTest, ExtremeSamplesTakeWholeBinsUntilEnoughAreListed)
{
    Histogram<int> histogram = UnitBins({10, 10, 10, 10, 10, 20, 20, 30});
    // Adding and removing 40 can leave an empty bin above 30, which must not be listed as the top.
    histogram.AddWeighted(40, 2);
    histogram.RemoveWeighted(40, 2);
    const auto list = [&](bool top, uint32_t n) {
        std::vector<int> out;
        histogram.ListExtremeSamples(top, n, out);
        return out;
    };
    // After 30 and both 20s only three are listed, so the bin of 10 is taken whole and eight come
    // out. Asking for three stops before it.
    EXPECT_EQ(list(true, 4), (std::vector<int>{30, 20, 20, 10, 10, 10, 10, 10}));
    EXPECT_EQ(list(true, 3), (std::vector<int>{30, 20, 20}));
    EXPECT_EQ(list(false, 1), (std::vector<int>{10, 10, 10, 10, 10}));
    EXPECT_EQ(list(true, 100).size(), 8u);
    EXPECT_TRUE(list(true, 0).empty());
}

TEST(HistogramTest, PercentilesWalkFromTheUnderflowToTheOverflow)
{
    constexpr int32_t kLargest = std::numeric_limits<int32_t>::max();
    constexpr int32_t kSmallest = std::numeric_limits<int32_t>::min();
    Histogram<int> histogram;
    histogram.SetBinWidth(1);
    histogram.SetLowerRange(0);
    histogram.SetUpperRange(100);
    histogram.Reset();
    for (int value : {-5, 1, 2, 2, 3, 3, 3, 4, 150})
        histogram.Add(value);
    histogram.AddSample(rdmultimedia::OptionalValue<int>());
    struct Case {
        double p;
        bool includeMissing;
        int32_t expected;
    };
    // The walk stops where the running count reaches p times the total. Of nine defined samples,
    // 0.5 asks for 4.5; the counts run 1, 2, 4, 7, so the answer is 3. The underflow answers -1,
    // just below the limit 0, not the sample's -5. With the missing sample included the total is
    // 10 and it comes first, so 0.1 ends on it.
    for (const Case& c : {Case{0.1, false, -1}, Case{0.2, false, 1}, Case{0.5, false, 3}, Case{0.75, false, 3}, Case{0.8, false, 4},
                          Case{0.85, false, 4}, Case{0.95, false, kLargest}, Case{1.5, false, kLargest},
                          Case{0.1, true, kSmallest}, Case{0.2, true, -1}})
        EXPECT_EQ(rdmultimedia::Percentile(histogram, c.p, c.includeMissing), c.expected) << c.p << " " << c.includeMissing;
    EXPECT_EQ(rdmultimedia::Percentile(Histogram<int>(), 0.5, false), kLargest);

    const auto summary = rdmultimedia::Statistics(UnitBins({4, 6, 8, 4}));
    EXPECT_EQ(summary.minimum, 4);
    EXPECT_EQ(summary.maximum, 8);
}

} // namespace

