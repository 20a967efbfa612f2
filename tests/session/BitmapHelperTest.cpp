#include "session/BitmapHelper.h"

#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <cstdint>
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

} // namespace
} // namespace bitmaphelpertest
