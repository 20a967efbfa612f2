#include "screen/BitmapHelper.h"

#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace bitmaphelpertest {
namespace {

using rdshared::CBitmapBuffer;
namespace BitmapHelper = rdshared::BitmapHelper;

// A 16 × 20 32-bit bitmap whose pixel (x, y) holds y × 1000 + x.
struct Numbered {
    Numbered() : pixels(16 * 20), bitmap(reinterpret_cast<uint8_t*>(pixels.data()), 16, 20, 32)
    {
        for (uint32_t y = 0; y < 20; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                pixels[y * 16 + x] = y * 1000 + x;
    }
    uint32_t At(int x, int y) const { return pixels[size_t(y) * 16 + size_t(x)]; }
    std::vector<uint32_t> pixels;
    CBitmapBuffer bitmap;
};

TEST(BitmapHelperTest, CopyRectangleHandlesOverlapInBothDirections)
{
    struct Case {
        CPoint source;
        CRect dest;
    };
    for (const Case& c : {Case{CPoint(0, 0), CRect(0, 5, 10, 15)}, Case{CPoint(0, 5), CRect(0, 0, 10, 10)},
                          Case{CPoint(2, 3), CRect(4, 4, 14, 14)}}) {
        Numbered original, moved;
        BitmapHelper::CopyRectangle(moved.bitmap, c.source, c.dest);
        for (int y = 0; y < c.dest.Height(); ++y)
            for (int x = 0; x < c.dest.Width(); ++x)
                ASSERT_EQ(moved.At(c.dest.left + x, c.dest.top + y), original.At(c.source.x + x, c.source.y + y))
                    << x << "," << y;
    }
}

TEST(BitmapHelperTest, CopyRectangleRefusesOutOfRangeRectangles)
{
    rdtest::LogCapture log{0};
    Numbered original, target;
    BitmapHelper::CopyRectangle(target.bitmap, CPoint(7, 0), CRect(0, 0, 10, 10)); // 7 + 10 = 17 > 16
    BitmapHelper::CopyRectangle(target.bitmap, CPoint(0, 0), CRect(7, 0, 17, 10));
    BitmapHelper::CopyRectangle(target.bitmap, CPoint(0, -1), CRect(0, 0, 10, 10));
    EXPECT_EQ(target.pixels, original.pixels);
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "BitmapHelper.CopyRectangle: source rectangle out of range"), 2);
    EXPECT_EQ(rdtest::CountContaining(lines, "BitmapHelper.CopyRectangle: destination rectangle out of range"), 1);
}

TEST(BitmapHelperTest, CopyBitmapRectCopiesAndRefusesWhatDoesNotFit)
{
    rdtest::LogCapture log{0};
    Numbered from, to;
    std::fill(to.pixels.begin(), to.pixels.end(), 0u);
    EXPECT_TRUE(BitmapHelper::CopyBitmapRect(from.bitmap, to.bitmap, CPoint(3, 2), CRect(10, 15, 13, 17)));
    EXPECT_EQ(to.At(10, 15), from.At(3, 2));
    EXPECT_EQ(to.At(12, 16), from.At(5, 3));
    EXPECT_EQ(to.At(13, 16), 0u);
    EXPECT_EQ(to.At(9, 15), 0u);

    const auto before = to.pixels;
    EXPECT_FALSE(BitmapHelper::CopyBitmapRect(from.bitmap, to.bitmap, CPoint(14, 0), CRect(0, 0, 3, 1)));
    EXPECT_FALSE(BitmapHelper::CopyBitmapRect(from.bitmap, to.bitmap, CPoint(0, 0), CRect(0, 19, 3, 21)));
    std::vector<uint16_t> narrow(16 * 20);
    CBitmapBuffer narrowBitmap(reinterpret_cast<uint8_t*>(narrow.data()), 16, 20, 16);
    EXPECT_FALSE(BitmapHelper::CopyBitmapRect(narrowBitmap, to.bitmap, CPoint(0, 0), CRect(0, 0, 2, 2)));
    EXPECT_EQ(to.pixels, before);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "BitmapHelper.CopyBitmapRect"), 3);
}

TEST(BitmapHelperTest, CountColorsNumbersInFirstAppearanceOrderAndStopsAt257)
{
    std::vector<uint16_t> pixels = {7, 3, 7, 9, 3, 1};
    CBitmapBuffer bitmap(reinterpret_cast<uint8_t*>(pixels.data()), 3, 2, 16);
    rdshared::CSimpleHash hash;
    EXPECT_EQ(BitmapHelper::CountColors(hash, CRect(0, 0, 3, 2), bitmap), 4);
    EXPECT_EQ(hash.Lookup(7), 0);
    EXPECT_EQ(hash.Lookup(3), 1);
    EXPECT_EQ(hash.Lookup(9), 2);
    EXPECT_EQ(hash.Lookup(1), 3);

    Numbered many; // 320 distinct values
    rdshared::CSimpleHash wide;
    EXPECT_EQ(BitmapHelper::CountColors(wide, many.bitmap.GetRect(), many.bitmap), 257);
    rdshared::CSimpleHash exact;
    EXPECT_EQ(BitmapHelper::CountColors(exact, CRect(0, 0, 16, 16), many.bitmap), 256);
    rdshared::CSimpleHash outside;
    EXPECT_EQ(BitmapHelper::CountColors(outside, CRect(0, 0, 17, 1), many.bitmap), 0);
}

TEST(EncodedUpdateTest, ResetGivesAnEmptyPoolBufferAndCopiesShareIt)
{
    rdshared::EncodedUpdate update;
    ASSERT_TRUE(update.buffer);
    EXPECT_GE(update.buffer->GetCapacity(), rdshared::EncodedUpdate::MinBufferCapacity);
    update.buffer->GetWritePointer(5);
    update.buffer->Advance(5);
    update.encoding = 9;
    update.rect = CRect(1, 2, 3, 4);
    update.paletteSize = 4;
    rdshared::EncodedUpdate copy = update;
    EXPECT_EQ(copy.buffer, update.buffer);
    update.Reset();
    EXPECT_NE(update.buffer, copy.buffer);
    EXPECT_EQ(update.buffer->GetLength(), 0u);
    EXPECT_EQ(update.encoding, 0);
    EXPECT_EQ(update.paletteSize, 0u);
    EXPECT_EQ(update.rect, CRect());
    EXPECT_EQ(copy.buffer->GetLength(), 5u);
}

std::vector<uint8_t> Data(const rdshared::EncodedUpdate& update)
{
    return std::vector<uint8_t>(update.buffer->GetData(), update.buffer->GetData() + update.buffer->GetLength());
}

TEST(CreateUpdateTest, OneColourGivesARunOfItsIndexAndAOneEntryPalette)
{
    std::vector<uint32_t> pixels(4, 0x00123456);
    CBitmapBuffer bitmap(reinterpret_cast<uint8_t*>(pixels.data()), 4, 1, 32);
    const auto update = BitmapHelper::CreateUpdate(bitmap, CRect(0, 0, 4, 1), 100);
    EXPECT_EQ(update.encoding, 9);
    EXPECT_EQ(update.rect, CRect(0, 0, 4, 1));
    EXPECT_EQ(Data(update), (std::vector<uint8_t>{0x80, 4}));
    ASSERT_EQ(update.paletteSize, 4u);
    EXPECT_EQ(std::vector<uint8_t>(update.palette.get(), update.palette.get() + 4),
              (std::vector<uint8_t>{0x56, 0x34, 0x12, 0x00}));
}

TEST(CreateUpdateTest, IndexRunsSplitAt127AndShortRunsAreLiteral)
{
    // Index 0 (colour 5) once, index 1 (colour 9) 128 times, then index 0 twice.
    std::vector<uint16_t> pixels;
    pixels.push_back(5);
    pixels.insert(pixels.end(), 128, 9);
    pixels.insert(pixels.end(), 2, 5);
    CBitmapBuffer bitmap(reinterpret_cast<uint8_t*>(pixels.data()), uint32_t(pixels.size()), 1, 16);
    const auto update = BitmapHelper::CreateUpdate(bitmap, bitmap.GetRect(), 100);
    EXPECT_EQ(Data(update), (std::vector<uint8_t>{0, 0x81, 127, 1, 0, 0}));
    ASSERT_EQ(update.paletteSize, 4u);
    EXPECT_EQ(std::vector<uint8_t>(update.palette.get(), update.palette.get() + 4), (std::vector<uint8_t>{5, 0, 9, 0}));
}

TEST(CreateUpdateTest, ManyColoursChooseTheMarkerCodeOfIndexesRawPixelsOrJpeg)
{
    // 200 colours: indexes in the marker code with marker 255; runs continue across rows.
    std::vector<uint16_t> some(400);
    for (size_t i = 0; i < some.size(); ++i)
        some[i] = uint16_t(i < 200 ? i : 0);
    CBitmapBuffer someBitmap(reinterpret_cast<uint8_t*>(some.data()), 20, 20, 16);
    const auto indexed = BitmapHelper::CreateUpdate(someBitmap, someBitmap.GetRect(), 100);
    EXPECT_EQ(indexed.encoding, 9);
    EXPECT_EQ(indexed.paletteSize, 400u);
    const auto data = Data(indexed);
    ASSERT_EQ(data.size(), 200u + 3u);
    EXPECT_EQ(data[1], 1);
    EXPECT_EQ(std::vector<uint8_t>(data.end() - 4, data.end()), (std::vector<uint8_t>{199, 255, 0, 200}));

    // 300 colours at quality 100: raw 16-bit pixels in the marker code, no palette.
    std::vector<uint16_t> many(300);
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = uint16_t(i + 1);
    many[299] = 0xB09E;
    CBitmapBuffer manyBitmap(reinterpret_cast<uint8_t*>(many.data()), 300, 1, 16);
    const auto raw = BitmapHelper::CreateUpdate(manyBitmap, manyBitmap.GetRect(), 100);
    EXPECT_EQ(raw.encoding, 9);
    EXPECT_EQ(raw.paletteSize, 0u);
    EXPECT_FALSE(raw.palette);
    // 299 literal words, then the marker value as marker, marker, 1.
    const auto rawData = Data(raw);
    ASSERT_EQ(rawData.size(), 299u * 2 + 6);
    EXPECT_EQ(std::vector<uint8_t>(rawData.end() - 6, rawData.end()),
              (std::vector<uint8_t>{0x9E, 0xB0, 0x9E, 0xB0, 1, 0}));

    EXPECT_EQ(BitmapHelper::CreateUpdate(manyBitmap, manyBitmap.GetRect(), 90).encoding, 5);
}

TEST(CreateUpdateTest, RectangleOutsideTheBitmapGivesNoData)
{
    std::vector<uint32_t> pixels(4, 1);
    CBitmapBuffer bitmap(reinterpret_cast<uint8_t*>(pixels.data()), 2, 2, 32);
    const auto update = BitmapHelper::CreateUpdate(bitmap, CRect(1, 1, 3, 2), 100);
    EXPECT_EQ(update.encoding, 9);
    EXPECT_EQ(update.buffer->GetLength(), 0u);
    EXPECT_EQ(update.paletteSize, 0u);
}

} // namespace
} // namespace bitmaphelpertest

namespace bitmaphelpertest {
namespace {

std::vector<uint8_t> PlaneData(const rdshared::EncodedUpdate& update)
{
    return std::vector<uint8_t>(update.buffer->GetData(), update.buffer->GetData() + update.buffer->GetLength());
}

TEST(CreatePlaneUpdatesTest, FourBitRectangleIsEncodedOverItsBytes)
{
    // Row bytes 0..7 hold 0x10 + column, so bytes 1 to 3 are the only ones the records may carry.
    std::vector<uint8_t> bytes(16);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(0x10 + i % 8);
    CBitmapBuffer bitmap(bytes.data(), 16, 2, 4, 8);
    const auto updates = BitmapHelper::CreatePlaneUpdates(bitmap, CRect(3, 0, 9, 2), false, true);
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].encoding, 7);
    EXPECT_EQ(updates[0].rect, CRect(1, 0, 4, 2));
    EXPECT_EQ(updates[0].planes, 1);
    ASSERT_EQ(updates[0].paletteSize, 3u);
    EXPECT_EQ(std::vector<uint8_t>(updates[0].palette.get(), updates[0].palette.get() + 3),
              (std::vector<uint8_t>{0x11, 0x12, 0x13}));
    EXPECT_EQ(updates[1].encoding, 8);
    EXPECT_EQ(updates[1].firstRow, 0);
    EXPECT_EQ(updates[1].markerMode, 0);
    EXPECT_EQ(PlaneData(updates[1]), (std::vector<uint8_t>{0, 1, 2, 0, 1, 2}));
}

TEST(CreatePlaneUpdatesTest, LargeProgressiveRectangleGivesEightInterlacedPlanes)
{
    CBitmapBuffer bitmap(64, 32, 8);
    std::memset(bitmap.GetData(), 7, size_t(bitmap.GetStride()) * 32);
    // More than a third of the bitmap's bytes: eight planes in interlace order.
    const auto big = BitmapHelper::CreatePlaneUpdates(bitmap, CRect(0, 0, 40, 30), true, false);
    ASSERT_EQ(big.size(), 9u);
    EXPECT_EQ(big[0].planes, 8);
    std::vector<int> firstRows;
    for (size_t i = 1; i < big.size(); ++i)
        firstRows.push_back(big[i].firstRow);
    EXPECT_EQ(firstRows, (std::vector<int>{0, 4, 2, 6, 1, 5, 3, 7}));
    // Rows 6, 14, 22 of 40 bytes each: one run continued across rows, 120 bytes.
    EXPECT_EQ(PlaneData(big[4]), (std::vector<uint8_t>{0x80, 120}));
    // Not progressive, or small: one plane.
    EXPECT_EQ(BitmapHelper::CreatePlaneUpdates(bitmap, CRect(0, 0, 40, 30), false, false).size(), 2u);
    EXPECT_EQ(BitmapHelper::CreatePlaneUpdates(bitmap, CRect(0, 0, 10, 10), true, false).size(), 2u);
}

TEST(CreatePlaneUpdatesTest, MoreThan127ValuesUseTheMarkerCodeWithTheFirstUnusedValue)
{
    // Values 1..200: 0 is the smallest that does not occur.
    std::vector<uint8_t> bytes(200);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i + 1);
    CBitmapBuffer bitmap(bytes.data(), 200, 1, 8);
    const auto updates = BitmapHelper::CreatePlaneUpdates(bitmap, bitmap.GetRect(), false, false);
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_FALSE(updates[0].palette);
    EXPECT_EQ(updates[0].paletteSize, 0u);
    EXPECT_EQ(updates[1].markerMode, 1);
    EXPECT_EQ(updates[1].marker, 0);
    EXPECT_EQ(PlaneData(updates[1]), bytes);
}

TEST(CreatePlaneUpdatesTest, OtherDepthsAndRectanglesOutsideGiveNoRecords)
{
    CBitmapBuffer wide(8, 8, 32);
    EXPECT_TRUE(BitmapHelper::CreatePlaneUpdates(wide, CRect(0, 0, 4, 4), false, false).empty());
    CBitmapBuffer bytes(8, 8, 8);
    EXPECT_TRUE(BitmapHelper::CreatePlaneUpdates(bytes, CRect(0, 0, 9, 4), false, false).empty());
    EXPECT_TRUE(BitmapHelper::CreatePlaneUpdates(bytes, CRect(-1, 0, 4, 4), false, false).empty());
    EXPECT_TRUE(BitmapHelper::CreatePlaneUpdates(bytes, CRect(0, 0, 4, 9), false, false).empty());
}

TEST(CreateUpdateTest, JpegBranchWritesAWholeImage)
{
    CBitmapBuffer bitmap(32, 32, 32);
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x) {
            const uint32_t pixel = 0xFF000000u | (x * 8) << 16 | (y * 8) << 8 | ((x + y) * 4);
            std::memcpy(bitmap.GetData() + y * bitmap.GetStride() + x * 4, &pixel, 4);
        }
    const auto update = BitmapHelper::CreateUpdate(bitmap, CRect(0, 0, 32, 32), 90);
    EXPECT_EQ(update.encoding, 5);
    const auto data = PlaneData(update);
    ASSERT_GT(data.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 2), (std::vector<uint8_t>{0xFF, 0xD8}));
    EXPECT_EQ(std::vector<uint8_t>(data.end() - 2, data.end()), (std::vector<uint8_t>{0xFF, 0xD9}));
}

} // namespace
} // namespace bitmaphelpertest
