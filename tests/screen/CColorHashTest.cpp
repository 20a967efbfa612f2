/*
 * Checks the colour table that numbers the colours of a picture and turns them into a compact
 * palette, and the tile that describes its sub-rectangles as 32-bit codes and moves its pixels in
 * and out of a bitmap. Insert numbers colours in order of arrival; BuildPalette sorts them and
 * renumbers the table, so an index from Find taken before that call does not hold after it. Tile
 * rectangles exclude their right and bottom edges.
 */
#include "screen/CColorHash.h"
#include "screen/CTile.h"

#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace ccolorhashtest {
namespace {

using rdshared::CColorHash;
using rdshared::CTile;

std::vector<uint8_t> Bytes(const rdhelper::ByteArrayTuple& tuple)
{
    return std::vector<uint8_t>(tuple.begin(), tuple.end());
}

TEST(CColorHashTest, InsertNumbersColoursInOrderOfFirstAppearance)
{
    CColorHash hash;
    EXPECT_EQ(hash.Find(0), -1);
    EXPECT_EQ(hash.Find(0xFFFFFFFF), -1); // matches an empty slot's colour word, still absent
    // For a new colour Insert returns the count reached, which is one more than the index Find
    // gives. Find uses -1 for an absent colour.
    EXPECT_EQ(hash.Insert(0x00123456), 1);
    EXPECT_EQ(hash.Insert(0x00123456), 1);
    EXPECT_EQ(hash.Insert(0xFFFFFFFF), 2);
    EXPECT_EQ(hash.Insert(0), 3);
    // 5 and 5 + 1021 start at the same slot; the second goes on to the next free one.
    EXPECT_EQ(hash.Insert(5), 4);
    EXPECT_EQ(hash.Insert(5 + 1021), 5);
    // Colour 6 comes right after a colliding pair, so it also tests a colour whose own slot may be
    // taken by an overflow.
    EXPECT_EQ(hash.Insert(6), 6);
    EXPECT_EQ(hash.Find(0x00123456), 0);
    EXPECT_EQ(hash.Find(0xFFFFFFFF), 1);
    EXPECT_EQ(hash.Find(0), 2);
    EXPECT_EQ(hash.Find(5), 3);
    EXPECT_EQ(hash.Find(5 + 1021), 4);
    EXPECT_EQ(hash.Find(6), 5);
    EXPECT_EQ(hash.Find(7), -1);

    hash.Reset();
    EXPECT_EQ(hash.GetCount(), 0);
    EXPECT_EQ(hash.Find(5), -1);
    // The colour that had to move on before now comes first and gets number 1, so nothing of the
    // old chain is left.
    EXPECT_EQ(hash.Insert(5 + 1021), 1);
}

TEST(CColorHashTest, PaletteIsTheSmallestColourThenAscendingDifferences)
{
    CColorHash hash;
    for (const uint32_t colour : {0x000100u, 0x000010u, 0x000020u})
        hash.Insert(colour);
    // Sorted, the colours are 0x10, 0x20 and 0x100, so the differences are 0x10 and 0xE0. Each
    // takes three bytes, low byte first. 0x100 was inserted first but ends at index 2.
    EXPECT_EQ(Bytes(hash.BuildPalette(32)), (std::vector<uint8_t>{0x10, 0, 0, 0x10, 0, 0, 0xE0, 0, 0}));
    // Renumbered to palette positions.
    EXPECT_EQ(hash.Find(0x000010), 0);
    EXPECT_EQ(hash.Find(0x000020), 1);
    EXPECT_EQ(hash.Find(0x000100), 2);

    // Only the low 24 bits of colours and differences; colours compare as unsigned words.
    CColorHash wide;
    wide.Insert(0xFF000002);
    wide.Insert(0x01ABCDEF);
    // As an unsigned word 0x01ABCDEF is the smaller. 0xFF000002 minus it is 0xFD543213, of which
    // 0x543213 is written.
    EXPECT_EQ(Bytes(wide.BuildPalette(32)), (std::vector<uint8_t>{0xEF, 0xCD, 0xAB, 0x13, 0x32, 0x54}));
    EXPECT_EQ(wide.Find(0xFF000002), 1);

    CColorHash sixteen;
    sixteen.Insert(0x7C00);
    EXPECT_EQ(Bytes(sixteen.BuildPalette(16)), (std::vector<uint8_t>{0x00, 0x7C}));
    EXPECT_TRUE(CColorHash().BuildPalette(32).empty());
}

TEST(CColorHashTest, ColourClassesAtTheirBorders)
{
    // 128 and 129, and 255 and 256, stand on either side of a border where the class changes.
    const std::pair<int32_t, int32_t> cases[] = {{0, 0},   {1, 1},   {2, 2},   {3, 3},   {128, 3},
                                                 {129, 4}, {255, 4}, {256, 5}, {1000, 5}};
    for (const auto& [n, expected] : cases)
        EXPECT_EQ(rdshared::ClassifyColorCount(n), expected) << n;
}

TEST(CTileTest, SubRectangleCodeRoundTrips)
{
    const CTile tile(CRect(64, 128, 128, 192), 7);
    EXPECT_EQ(tile.EncodeSubRect(tile.GetRect()), 0u);
    EXPECT_EQ(tile.DecodeSubRect(0), tile.GetRect());
    // The code holds one inset per byte, from the high byte down: left, top, right, bottom. The
    // whole tile has no insets and codes as 0.
    EXPECT_EQ(tile.EncodeSubRect(CRect(65, 129, 127, 191)), 0x01010101u);
    const CRect sub(70, 130, 100, 190);
    // 70 - 64 = 6, 130 - 128 = 2, 128 - 100 = 28 (0x1C) and 192 - 190 = 2.
    EXPECT_EQ(tile.EncodeSubRect(sub), 0x06021C02u);
    EXPECT_EQ(tile.DecodeSubRect(0x06021C02u), sub);
    EXPECT_EQ(tile.GetIndex(), 7);
    EXPECT_EQ(tile.GetColorHash()->GetCount(), 0);
}

TEST(CTileTest, TileDataCopiesRowsWithoutPaddingAndBack)
{
    // 4 × 3 pixels of 16 bits in rows of 12 bytes; the tile is the 2 × 2 at (1, 1).
    std::vector<uint8_t> pixels(36);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i);
    rdshared::CBitmapBuffer bitmap(pixels.data(), 4, 3, 16, 12);
    const CTile tile(CRect(1, 1, 3, 3), 0);
    const rdhelper::ByteArrayTuple data = tile.GetTileData(bitmap);
    // Row 1 starts at byte 12 and column 1 two bytes later, so the first row is bytes 14 to 17 and
    // the second begins 12 further on, at 26.
    EXPECT_EQ(Bytes(data), (std::vector<uint8_t>{14, 15, 16, 17, 26, 27, 28, 29}));

    std::vector<uint8_t> other(36, 0xEE);
    rdshared::CBitmapBuffer target(other.data(), 4, 3, 16, 12);
    tile.SetTileData(target, data);
    // Bytes 13 and 30 border the tile's data on both sides and must keep their fill.
    EXPECT_EQ(other[13], 0xEE);
    EXPECT_EQ((std::vector<uint8_t>(other.begin() + 14, other.begin() + 18)), (std::vector<uint8_t>{14, 15, 16, 17}));
    EXPECT_EQ((std::vector<uint8_t>(other.begin() + 26, other.begin() + 30)), (std::vector<uint8_t>{26, 27, 28, 29}));
    EXPECT_EQ(other[30], 0xEE);

    // A tile that does not lie inside the bitmap has no data.
    EXPECT_TRUE(CTile(CRect(3, 0, 5, 2), 1).GetTileData(bitmap).empty());
}

TEST(CTileTest, TileDataOfAnotherSizeIsLoggedAndChangesNoPixel)
{
    rdtest::LogCapture log{0};
    std::vector<uint8_t> pixels(64, 0x11);
    rdshared::CBitmapBuffer bitmap(pixels.data(), 4, 4, 32, 16);
    const CTile tile(CRect(0, 0, 2, 2), 0);
    // 2 × 2 pixels of 32 bits need 16 bytes. One byte short, the data is refused before the first
    // pixel is written.
    rdhelper::ByteArrayTuple shortData = rdhelper::ByteArrayTuple::Allocate(15);
    tile.SetTileData(bitmap, shortData);
    EXPECT_EQ(pixels, std::vector<uint8_t>(64, 0x11));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "!! CTile::SetTileData() wrong size"), 1);
}

} // namespace
} // namespace ccolorhashtest
