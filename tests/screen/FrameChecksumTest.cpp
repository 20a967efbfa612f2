// The frame sum that follows the change: after any sequence of marked changes it equals the sum of
// the whole bitmap, for rows with padding, depths below a byte and widths that end mid-segment.
#include "screen/FrameChecksum.h"

#include "core/BCommand.h"
#include "screen/CScreenUpdateDecompressor.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>

namespace framechecksumtest {
namespace {

using rdhelper::BCommand;
using rdshared::CBitmapBuffer;
using rdshared::CScreenUpdateDecompressor;
using rdshared::FrameCrc32;
using rdshared::IncrementalFrameCrc;
using rdshared::TiledFrameCrc;

// Random bytes over the pixels of the rectangle (padding and the bytes around it left alone).
void Scribble(CBitmapBuffer& bitmap, const CRect& rect, std::mt19937& random)
{
    const uint32_t bits = bitmap.GetBitsPerPixel();
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        uint8_t* row = bitmap.GetData() + size_t(y) * bitmap.GetStride();
        const size_t first = size_t(rect.left) * bits / 8, end = (size_t(rect.right) * bits + 7) / 8;
        for (size_t i = first; i < end; ++i)
            row[i] = uint8_t(random());
    }
}

CRect RandomRect(const CBitmapBuffer& bitmap, std::mt19937& random)
{
    const int32_t w = int32_t(bitmap.GetWidth()), h = int32_t(bitmap.GetHeight());
    const int32_t left = int32_t(random() % uint32_t(w)), top = int32_t(random() % uint32_t(h));
    return CRect(left, top, left + 1 + int32_t(random() % uint32_t(w - left)),
                 top + 1 + int32_t(random() % uint32_t(h - top)));
}

struct Shape {
    uint32_t width, height, bitsPerPixel;
};

class IncrementalFrameCrcShapes : public testing::TestWithParam<Shape> {};

TEST_P(IncrementalFrameCrcShapes, MarkedChangesKeepTheWholeBitmapsSum)
{
    const Shape shape = GetParam();
    CBitmapBuffer bitmap(shape.width, shape.height, shape.bitsPerPixel);
    ASSERT_TRUE(bitmap.GetData());
    std::memset(bitmap.GetData(), 0, bitmap.GetByteSize());
    std::mt19937 random(shape.width * 31 + shape.bitsPerPixel);
    IncrementalFrameCrc sum;
    EXPECT_EQ(sum.Crc(bitmap), FrameCrc32(bitmap));
    for (int step = 0; step < 60; ++step) {
        const CRect rect = RandomRect(bitmap, random);
        Scribble(bitmap, rect, random);
        sum.Mark(rect);
        // Marks past the bitmap are cut to it; a marked piece that did not change costs only a look.
        sum.Mark(CRect(-5, -5, 3, 2));
        sum.Mark(CRect(int32_t(shape.width) - 1, int32_t(shape.height) - 1, 1 << 20, 1 << 20));
        // Whole sums, once and twice in a row, between marked ones.
        if (step % 7 == 3 || step % 14 == 4) {
            Scribble(bitmap, RandomRect(bitmap, random), random);
            sum.MarkAll();
        }
        ASSERT_EQ(sum.Crc(bitmap), FrameCrc32(bitmap)) << "step " << step;
    }
    // Another bitmap of the same size is summed afresh.
    CBitmapBuffer other(shape.width, shape.height, shape.bitsPerPixel);
    std::memset(other.GetData(), 0x5A, other.GetByteSize());
    EXPECT_EQ(sum.Crc(other), FrameCrc32(other));
}

// 250 × 4 bytes leave padding to the stride; 97 × 3 and 13 × 4 bits end inside a byte or a
// segment; 1001 bytes a row make four segments, the last one short.
INSTANTIATE_TEST_SUITE_P(Shapes, IncrementalFrameCrcShapes,
                         testing::Values(Shape{250, 70, 32}, Shape{97, 33, 24}, Shape{1001, 5, 8}, Shape{13, 9, 4},
                                         Shape{64, 1, 16}, Shape{1920, 3, 32}));

// The sum is zlib's over the visible rows, whatever their length (short, ending inside a 16-byte
// block, long) and wherever they start.
TEST(FrameCrc32, IsZlibsCrc32OfTheVisibleRows)
{
    std::mt19937 random(11);
    for (const uint32_t width : {1u, 15u, 16u, 17u, 63u, 64u, 65u, 100u, 127u, 128u, 129u, 300u, 1920u}) {
        CBitmapBuffer bitmap(width, 5, 8);
        ASSERT_TRUE(bitmap.GetData());
        for (size_t i = 0; i < bitmap.GetByteSize(); ++i)
            bitmap.GetData()[i] = uint8_t(random());
        uLong expected = crc32(0L, Z_NULL, 0);
        for (uint32_t y = 0; y < bitmap.GetHeight(); ++y)
            expected = crc32(expected, bitmap.GetData() + size_t(y) * bitmap.GetStride(), width);
        EXPECT_EQ(FrameCrc32(bitmap), uint32_t(expected)) << "width " << width;
    }
}

BCommand Update(uint8_t encoding)
{
    BCommand command(CScreenUpdateDecompressor::kTypeScreenUpdate, BCommand::ClassSession);
    command.SetParamU8(CScreenUpdateDecompressor::kParamEncoding, encoding);
    return command;
}

TEST(IncrementalFrameCrc, WatchedUpdatesMarkWhatTheirReportsDoNotCover)
{
    CBitmapBuffer bitmap(300, 100, 32);
    std::memset(bitmap.GetData(), 0, bitmap.GetByteSize());
    std::mt19937 random(3);
    IncrementalFrameCrc sum;
    sum.Crc(bitmap);

    // A tile encoding's report is marked; its flush report (no rectangle) is not a change.
    BCommand tiles = Update(11);
    const rdshared::InvalidateCallback report = sum.Watch(tiles);
    Scribble(bitmap, CRect(64, 0, 128, 64), random);
    report(CRect(64, 0, 128, 64), false, false);
    report(CRect(), true, true);
    EXPECT_EQ(sum.Crc(bitmap), FrameCrc32(bitmap));

    // An acknowledgement request draws nothing and marks nothing.
    BCommand request = Update(0);
    request.SetParamU32(CScreenUpdateDecompressor::kParamAcknowledge, 9);
    sum.Watch(request)(CRect(), true, true);
    EXPECT_EQ(sum.PendingBytes(bitmap), 0u);
    EXPECT_EQ(sum.Crc(bitmap), FrameCrc32(bitmap));

    // An encoding whose drawing may go unreported, and a tile update that asks for no redraw
    // (so reports nothing), mark the whole bitmap.
    BCommand words = Update(1);
    BCommand quiet = Update(10);
    quiet.SetParamBool(CScreenUpdateDecompressor::kParamNoRedraw, true);
    for (const BCommand* command : {&words, &quiet}) {
        sum.Watch(*command);
        Scribble(bitmap, RandomRect(bitmap, random), random);
        EXPECT_EQ(sum.Crc(bitmap), FrameCrc32(bitmap));
    }
}

// The tiled sum equals the whole bitmap's after marked changes, for grids whose last column and
// row are cut short and for pixels of three bytes; a tile's share summed in one bitmap is taken
// by another that holds the same pixels there, which then needs no pass of its own.
TEST(TiledFrameCrc, MarkedAndTakenTilesKeepTheWholeBitmapsSum)
{
    for (const Shape shape : {Shape{250, 70, 32}, Shape{97, 33, 24}, Shape{64, 64, 32}, Shape{1920, 130, 32}}) {
        SCOPED_TRACE(testing::Message() << shape.width << "x" << shape.height << "x" << shape.bitsPerPixel);
        CBitmapBuffer first(shape.width, shape.height, shape.bitsPerPixel), second(shape.width, shape.height,
                                                                                    shape.bitsPerPixel);
        ASSERT_TRUE(first.GetData() && second.GetData());
        std::memset(first.GetData(), 0, first.GetByteSize());
        std::memset(second.GetData(), 0, second.GetByteSize());
        std::mt19937 random(shape.width);
        TiledFrameCrc sumFirst(shape.width, shape.height, shape.bitsPerPixel, 64);
        TiledFrameCrc sumSecond(shape.width, shape.height, shape.bitsPerPixel, 64);
        EXPECT_EQ(sumFirst.Crc(first), FrameCrc32(first));
        EXPECT_EQ(sumSecond.Crc(second), FrameCrc32(second));
        const uint32_t columns = (shape.width + 63) / 64, tiles = columns * ((shape.height + 63) / 64);
        for (int step = 0; step < 40; ++step) {
            const CRect rect = RandomRect(first, random);
            Scribble(first, rect, random);
            sumFirst.Mark(rect);
            sumFirst.Mark(CRect(-5, -5, 3, 2));
            if (step % 9 == 4) {
                Scribble(first, RandomRect(first, random), random);
                sumFirst.MarkAll();
            }
            ASSERT_EQ(sumFirst.Crc(first), FrameCrc32(first)) << "step " << step;
            // One tile copied over with its share: the second bitmap's sum follows without a mark.
            const uint32_t tile = uint32_t(random() % tiles);
            const CRect place(int32_t(tile % columns * 64), int32_t(tile / columns * 64),
                              int32_t(std::min(shape.width, tile % columns * 64 + 64)),
                              int32_t(std::min(shape.height, tile / columns * 64 + 64)));
            const size_t bytes = size_t(place.Width()) * shape.bitsPerPixel / 8;
            for (int32_t y = place.top; y < place.bottom; ++y)
                std::memcpy(second.GetData() + size_t(y) * second.GetStride() + size_t(place.left) * shape.bitsPerPixel / 8,
                            first.GetData() + size_t(y) * first.GetStride() + size_t(place.left) * shape.bitsPerPixel / 8,
                            bytes);
            const std::optional<uint32_t> share = sumFirst.SumTile(first, tile);
            ASSERT_TRUE(share);
            sumSecond.TakeTile(tile, *share);
            ASSERT_EQ(sumSecond.Crc(second), FrameCrc32(second)) << "step " << step;
        }
        // A bitmap of another size gets a whole pass, and no tile share.
        CBitmapBuffer other(shape.width + 1, shape.height, shape.bitsPerPixel);
        std::memset(other.GetData(), 0x5A, other.GetByteSize());
        EXPECT_EQ(sumFirst.Crc(other), FrameCrc32(other));
        EXPECT_FALSE(sumFirst.SumTile(other, 0));
        EXPECT_EQ(sumFirst.Crc(first), FrameCrc32(first));
    }
}

} // namespace
} // namespace framechecksumtest
