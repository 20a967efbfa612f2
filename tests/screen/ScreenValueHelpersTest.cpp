#include "screen/CPoint.h"
#include "screen/ColorIndexTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace screenvaluehelperstest {
namespace {

using rdshared::CBitmapBuffer;
using rdshared::ColorIndexTable;

std::vector<uint8_t> Palette(const ColorIndexTable& table)
{
    const auto palette = table.GetPalette();
    return std::vector<uint8_t>(palette.get(), palette.get() + table.GetCount());
}

TEST(CPoint, DefaultsToOriginAndBecomesASize)
{
    EXPECT_EQ(CPoint(), CPoint(0, 0));
    EXPECT_EQ(CPoint(-3, 7).ToSize(), CSize(-3, 7));
}

TEST(ColorIndexTable, NumbersValuesInOrderOfFirstAppearanceWithinTheRectangle)
{
    // Row 1 holds 7 3 7 9 between border bytes 1 and 2; row 2 repeats 9 and adds 4.
    std::vector<uint8_t> pixels = {1, 1, 1, 1, 1, 1,
                                   1, 7, 3, 7, 9, 2,
                                   1, 9, 4, 9, 9, 2};
    CBitmapBuffer bitmap(pixels.data(), 6, 3, 8);
    ColorIndexTable table;

    ASSERT_TRUE(table.Build(bitmap, CRect(1, 1, 5, 2)));
    EXPECT_EQ(Palette(table), (std::vector<uint8_t>{7, 3, 9}));
    EXPECT_EQ(table.IndexOf(9), 2);
    EXPECT_EQ(table.IndexOf(1), 255);
    EXPECT_EQ(table.FirstUnusedValue(), 0);

    ASSERT_TRUE(table.Build(bitmap, CRect(1, 1, 5, 3)));
    EXPECT_EQ(Palette(table), (std::vector<uint8_t>{7, 3, 9, 4}));

    // A rebuild forgets the last rectangle's values.
    ASSERT_TRUE(table.Build(bitmap, CRect(0, 0, 6, 1)));
    EXPECT_EQ(Palette(table), (std::vector<uint8_t>{1}));
    EXPECT_EQ(table.IndexOf(1), 0);
    EXPECT_EQ(table.IndexOf(7), 255);
}

TEST(ColorIndexTable, EveryValueInTheRectangleLeavesNoUnusedValue)
{
    std::vector<uint8_t> pixels(512);
    std::iota(pixels.begin(), pixels.begin() + 256, 0);
    std::iota(pixels.begin() + 256, pixels.end(), 0);
    CBitmapBuffer bitmap(pixels.data(), 16, 32, 8);
    ColorIndexTable table;
    ASSERT_TRUE(table.Build(bitmap, CRect(0, 0, 16, 32)));
    EXPECT_EQ(table.GetCount(), 256);
    EXPECT_EQ(table.FirstUnusedValue(), 0);
    EXPECT_EQ(table.IndexOf(200), 200);

    ASSERT_TRUE(table.Build(bitmap, CRect(0, 0, 16, 1)));
    EXPECT_EQ(table.FirstUnusedValue(), 16);
}

TEST(ColorIndexTable, EmptyRectanglesGiveAnEmptyTableAndOutsideOnesAreRefused)
{
    std::vector<uint8_t> pixels(4 * 3, 5);
    CBitmapBuffer bitmap(pixels.data(), 4, 3, 8);
    ColorIndexTable table;
    ASSERT_TRUE(table.Build(bitmap, CRect(0, 0, 4, 3)));
    ASSERT_EQ(table.GetCount(), 1);

    for (const CRect& empty : {CRect(2, 1, 2, 3), CRect(0, 2, 4, 1)}) {
        EXPECT_TRUE(table.Build(bitmap, empty));
        EXPECT_EQ(table.GetCount(), 0);
    }
    for (const CRect& outside : {CRect(0, 0, 5, 1), CRect(0, 0, 1, 4), CRect(-1, 0, 1, 1), CRect(0, -1, 1, 1)}) {
        ASSERT_TRUE(table.Build(bitmap, CRect(0, 0, 1, 1)));
        EXPECT_FALSE(table.Build(bitmap, outside));
        EXPECT_EQ(table.GetCount(), 0);
        EXPECT_EQ(table.IndexOf(5), 255);
    }
}

} // namespace
} // namespace screenvaluehelperstest
