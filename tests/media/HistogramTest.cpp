#include "media/stats/Histogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using rdmultimedia::Histogram;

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
    for (int value : {-21, -20, -11, -10, -1, 0, 5, 29, 30})
        histogram.Add(value);
    EXPECT_EQ(histogram.GetBelowRange().count, 1u);
    EXPECT_EQ(histogram.GetAboveRange().count, 1u);
    EXPECT_EQ(histogram.GetSampleCount(), 9u);
    // A negative value lies in the bin whose range holds it.
    for (const auto& bin : histogram.GetBins(false, false, std::nullopt))
        EXPECT_EQ(bin.count, bin.index == 2 ? 1u : 2u) << bin.index;
    EXPECT_EQ(Indexes(histogram.GetBins(true, false, std::nullopt)), (std::vector<int>{-1000, -2, -1, 0, 2, 1000}));
    EXPECT_EQ(Indexes(histogram.GetBins(true, true, 20)), (std::vector<int>{-1000, -2, -1, 0, 1, 2, 1000}));
    EXPECT_DOUBLE_EQ(histogram.GetMean(), (-21 - 20 - 11 - 10 - 1 + 0 + 5 + 29 + 30) / 9.0);
}

TEST(HistogramTest, MeanLeavesUndefinedSamplesOutAndClearKeepsTheSetUp)
{
    Histogram<double> histogram;
    EXPECT_EQ(histogram.GetMean(), std::numeric_limits<double>::min());
    histogram.SetBinWidth(0.5);
    histogram.SetUpperBound(1.2);
    histogram.Reset();
    EXPECT_DOUBLE_EQ(histogram.GetAboveRange().lower.value, 1.5);
    histogram.Add(1.0, 3);
    histogram.Add(rdmultimedia::OptionalValue<double>());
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
    real.SetBinWidth(1e-300);
    real.Add(1e300);
    real.Add(-std::numeric_limits<double>::infinity());
    EXPECT_EQ(histogram.GetBins(false, false, std::nullopt).size(), 2u);
    EXPECT_EQ(real.GetBins(false, false, std::nullopt).size(), 2u);
    EXPECT_FALSE(histogram.ToString().empty());
}

TEST(HistogramTest, HeavyWeightsSaturateTheSumAndTheSummaryFollowsTheBins)
{
    Histogram<int> histogram;
    histogram.SetBinWidth(1);
    histogram.Add(std::numeric_limits<int>::max(), std::numeric_limits<uint32_t>::max());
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
    EXPECT_DOUBLE_EQ(summary.standardDeviation, std::sqrt(2.75));
    const auto empty = Histogram<int>().GetMinMaxMeanStdDev();
    EXPECT_EQ(empty.minimum, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(empty.maximum, std::numeric_limits<int32_t>::min());
    EXPECT_EQ(empty.standardDeviation, 0.0);
}

} // namespace
