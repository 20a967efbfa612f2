#include "media/stats/SlidingHistogram.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using rdmultimedia::OptionalValue;
using rdmultimedia::SlidingHistogram;

// The window's values and, per value, how often the histogram counts it: "2:1 -:1 4:1".
std::string Describe(const SlidingHistogram<int>& window)
{
    std::string text;
    for (const auto& value : window.GetWindow().GetValues()) {
        if (!text.empty())
            text += ' ';
        if (!value.defined) {
            text += "-:" + std::to_string(window.GetHistogram().GetMissingCount());
            continue;
        }
        uint32_t counted = 0;
        for (const auto& bin : window.GetHistogram().ListBins(false, false, std::nullopt))
            if (bin.index == value.value)
                counted = bin.count;
        text += std::to_string(value.value) + ":" + std::to_string(counted);
    }
    return text;
}

SlidingHistogram<int> Window(int capacity, std::initializer_list<OptionalValue<int>> values)
{
    SlidingHistogram<int> window;
    window.GetHistogram().SetBinWidth(1);
    window.SetCapacity(capacity);
    for (const auto& value : values)
        window.Push(value);
    return window;
}

TEST(SlidingHistogramTest, TheHistogramCountsExactlyTheWindowsValues)
{
    SlidingHistogram<int> window;
    EXPECT_FALSE(window.IsConfigured());
    window = Window(3, {1, 2, 3, 4});
    EXPECT_TRUE(window.IsConfigured());
    EXPECT_EQ(Describe(window), "2:1 3:1 4:1");
    EXPECT_EQ(window.GetHistogram().GetSampleCount(), 3u);

    SlidingHistogram<int> shrunk = Window(5, {1, 2, 3, 4, 5});
    shrunk.SetCapacity(2);
    EXPECT_EQ(Describe(shrunk), "4:1 5:1");
    EXPECT_EQ(shrunk.GetHistogram().GetSampleCount(), 2u);
    EXPECT_EQ(shrunk.GetWindow().GetCapacity(), 2);

    // The capacity is the window's length also while fewer values are stored.
    EXPECT_EQ(Window(500, {1}).GetWindow().GetCapacity(), 500);
}

TEST(SlidingHistogramTest, ReplaceShiftAndClearKeepEveryValueCountedOnce)
{
    SlidingHistogram<int> empty = Window(3, {});
    empty.ReplaceNewest(9);
    EXPECT_EQ(empty.GetHistogram().GetSampleCount(), 0u);

    SlidingHistogram<int> replaced = Window(3, {2, 3, 4});
    replaced.ReplaceNewest(9);
    EXPECT_EQ(Describe(replaced), "2:1 3:1 9:1");
    EXPECT_EQ(replaced.GetHistogram().Max(), 9);

    SlidingHistogram<int> shifted = Window(3, {2, OptionalValue<int>(), 4});
    shifted.Shift(10);
    EXPECT_EQ(Describe(shifted), "12:1 -:1 14:1");
    EXPECT_EQ(shifted.GetHistogram().GetSampleCount(), 3u);
    EXPECT_EQ(shifted.GetHistogram().Min(), 12);
    shifted.Shift(-10);
    EXPECT_EQ(shifted.GetHistogram().GetSampleCount(), 3u);

    SlidingHistogram<int> cleared = Window(3, {2, 3, 4});
    cleared.Clear();
    EXPECT_EQ(cleared.GetWindow().GetSize(), 0u);
    EXPECT_EQ(cleared.GetHistogram().GetSampleCount(), 0u);
    cleared.Push(7);
    EXPECT_EQ(Describe(cleared), "7:1");
    EXPECT_EQ(cleared.GetHistogram().GetSampleCount(), 1u);
}

TEST(SlidingHistogramTest, AWindowOfDoublesAndACopyCountTheirOwnValues)
{
    SlidingHistogram<double> periods;
    periods.GetHistogram().SetBinWidth(1.0);
    periods.SetCapacity(2);
    for (double period : {19.5, 20.2, 20.7})
        periods.Push(period);
    EXPECT_EQ(periods.GetHistogram().GetSampleCount(), 2u);
    EXPECT_DOUBLE_EQ(periods.GetHistogram().Mean(), 20.45);

    SlidingHistogram<int> original = Window(2, {1, 2});
    SlidingHistogram<int> copy = original;
    copy.Push(3);
    EXPECT_EQ(Describe(copy), "2:1 3:1");
    EXPECT_EQ(Describe(original), "1:1 2:1");
}

// A window of a capacity of 0 keeps nothing and its histogram stays empty.
TEST(SlidingHistogramTest, AWindowWithoutCapacityHoldsNothing)
{
    SlidingHistogram<int> window = Window(0, {1, 2});
    EXPECT_EQ(window.GetWindow().GetSize(), 0u);
    EXPECT_EQ(window.GetHistogram().GetSampleCount(), 0u);
    window.SetCapacity(-4);
    window.Push(3);
    EXPECT_EQ(window.GetHistogram().GetSampleCount(), 0u);
}

} // namespace
