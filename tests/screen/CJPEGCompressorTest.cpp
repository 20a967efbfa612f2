// The JPEG compressor: every source depth and byte order gives the right colours, failures leave
// the output empty, the output grows from any buffer behind bytes already in it, and a progressive
// image handed out in parts is exactly the one-shot stream cut at its scan boundaries.
#include "screen/CJPEGCompressor.h"

#include "support/JpegTestDecode.h"
#include "support/JpegTestImages.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace cjpegcompressortest {
namespace {

using rdshared::CBitmapBuffer;
using rdshared::CJPEGCompressor;
using rdshared::ResizableBuffer;

// Copies the bytes from the given offset up to the used length, not up to the capacity. The offset
// must not exceed that length.
std::vector<uint8_t> Bytes(const ResizableBuffer& buffer, uint32_t from = 0)
{
    return {buffer.GetData() + from, buffer.GetData() + buffer.GetLength()};
}

// 32-bit B, G, R, 255 pixels of a smooth picture with edges.
void Paint(CBitmapBuffer& bitmap, uint32_t seed = 1)
{
    // The same seed gives the same picture on each run, which comparisons of whole streams rely
    // on. The top three bits of the state add 0 to 7 to the blue value as noise.
    uint32_t state = seed * 2654435761u;
    for (uint32_t y = 0; y < bitmap.GetHeight(); ++y)
        for (uint32_t x = 0; x < bitmap.GetWidth(); ++x) {
            state = state * 1664525u + 1013904223u;
            // Four bytes are written per pixel, so the bitmap must have 32 bits. Blue wraps around
            // from about x = 85 and green at y = 64, which gives edges besides the 16-pixel
            // checkerboard in red.
            uint8_t* p = bitmap.GetData() + size_t(y) * bitmap.GetStride() + x * 4;
            p[0] = uint8_t(x * 3 + (state >> 29));
            p[1] = uint8_t(y * 4);
            p[2] = uint8_t((x / 16 + y / 16) % 2 ? 220 : 40);
            p[3] = 0xFF;
        }
}

TEST(CJPEGCompressorTest, LibraryQuality)
{
    // The scale is not passed through unchanged: 75 becomes 79, and even 0 still asks the library
    // for 13.
    for (const auto& [ours, library] : {std::pair{75, 79}, {100, 100}, {0, 13}, {50, 57}})
        EXPECT_EQ(CJPEGCompressor::LibraryQuality(ours), library) << ours;
}

// Two flat 16 × 16 halves, placed on the JPEG block grid, come back within a few levels.
TEST(CJPEGCompressorTest, EveryDepthAndByteOrderGivesTheRightColours)
{
    struct Case {
        uint32_t depth;
        bool rgbOrder;
    };
    const uint8_t left[3] = {200, 60, 30}, right[3] = {20, 140, 250}; // R, G, B
    for (const Case c : {Case{32, false}, Case{32, true}, Case{16, false}, Case{4, false}}) {
        SCOPED_TRACE(testing::Message() << c.depth << " bits, rgbOrder " << c.rgbOrder);
        CBitmapBuffer bitmap(48, 32, c.depth);
        // The surroundings get a fill different from both halves, so reading from a wrong origin
        // or with a wrong stride would show up in the colours.
        std::memset(bitmap.GetData(), 0x77, bitmap.GetByteSize());
        // The block grid starts at the corner of the rectangle, not of the bitmap. The border
        // between the halves is at image column 16 and so falls between two blocks.
        const CRect rect(8, 8, 40, 24);
        std::vector<uint8_t> expected;
        for (int32_t y = rect.top; y < rect.bottom; ++y)
            for (int32_t x = rect.left; x < rect.right; ++x) {
                const uint8_t* rgb = x - rect.left < 16 ? left : right;
                uint8_t* row = bitmap.GetData() + size_t(y) * bitmap.GetStride();
                if (c.depth == 32) {
                    const uint8_t px[4] = {c.rgbOrder ? rgb[0] : rgb[2], rgb[1], c.rgbOrder ? rgb[2] : rgb[0], 0xFF};
                    std::memcpy(row + x * 4, px, 4);
                    expected.insert(expected.end(), rgb, rgb + 3);
                } else if (c.depth == 16) {
                    // Five bits remain per colour, with red on top. 60 comes back as 56 and 30 as
                    // 24, which is why the expected values drop their low three bits.
                    const uint16_t v = uint16_t((rgb[0] >> 3) << 10 | (rgb[1] >> 3) << 5 | rgb[2] >> 3);
                    std::memcpy(row + x * 2, &v, 2);
                    expected.insert(expected.end(), {uint8_t(rgb[0] & 0xF8), uint8_t(rgb[1] & 0xF8),
                                                     uint8_t(rgb[2] & 0xF8)});
                } else {
                    // Only the first component is used, as a gray level: 200 becomes 12 and is
                    // expected back as 192. Two pixels share a byte, so the other nibble has to be
                    // kept when one is written.
                    const uint8_t gray = rgb[0] >> 4; // high nibble is the even column
                    uint8_t& byte = row[x / 2];
                    byte = x % 2 ? uint8_t((byte & 0xF0) | gray) : uint8_t((byte & 0x0F) | gray << 4);
                    expected.push_back(uint8_t(gray << 4));
                }
            }
        CJPEGCompressor compressor(c.rgbOrder);
        compressor.samplingType = 3; // full-resolution colour, so that the edge between the halves stays sharp
        ResizableBuffer output(8192);
        compressor.Write(bitmap, rect, 90, output);
        const rdtest::DecodedJpeg image = rdtest::DecodeJpeg(Bytes(output));
        // This form of Write makes a progressive image. The form that takes a pointer and a stride
        // has the choice as its last argument.
        EXPECT_TRUE(image.progressive);
        EXPECT_EQ(image.warnings, 0);
        ASSERT_EQ(image.width, 32u);
        ASSERT_EQ(image.height, 16u);
        ASSERT_EQ(image.components, c.depth == 4 ? 1 : 3);
        ASSERT_EQ(image.pixels.size(), expected.size());
        // JPEG is lossy even at quality 90, so a few levels of difference are allowed.
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_NEAR(image.pixels[i], expected[i], 4) << "sample " << i;
    }
}

TEST(CJPEGCompressorTest, FailuresAreLoggedAndLeaveTheOutputEmpty)
{
    rdtest::LogCapture log{0};
    CBitmapBuffer bitmap(32, 32, 32), deep(32, 32, 24);
    Paint(bitmap);
    CJPEGCompressor compressor(false);
    // The first rectangle passes the right edge, the second starts left of the bitmap and the
    // third has no width.
    for (const CRect& rect : {CRect(16, 16, 48, 32), CRect(-1, 0, 8, 8), CRect(8, 8, 8, 16)}) {
        ResizableBuffer output(64);
        // Three bytes are already in the output, so a length of 0 afterwards means that a failed
        // Write clears earlier content too.
        output.GetWritePointer(3);
        output.Advance(3);
        compressor.Write(bitmap, rect, 75, output);
        EXPECT_EQ(output.GetLength(), 0u) << rect.left << "," << rect.right;
    }
    ResizableBuffer output(64);
    // Here the rectangle is valid and the depth of 24 bits is what gets refused.
    compressor.Write(deep.GetStride(), CRect(0, 0, 8, 8), 24, deep.GetData(), 75, output, false);
    EXPECT_EQ(output.GetLength(), 0u);
    // Three bad rectangles and one bad depth, with one line for each.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CJPEGCompressor::Write()"), 4);

    // The compressor is still usable afterwards.
    compressor.Write(bitmap, CRect(0, 0, 32, 32), 75, output);
    // Both the compressor and the output of the failed call are used again, so neither may keep
    // anything of the failure.
    EXPECT_EQ(rdtest::DecodeJpeg(Bytes(output)).warnings, 0);
}

TEST(CJPEGCompressorTest, OutputGrowsFromATinyBufferBehindEarlierBytes)
{
    CBitmapBuffer bitmap(128, 128, 32);
    Paint(bitmap);
    // With 0 the buffer must grow for the first three bytes, with 3 it is exactly full when the
    // stream begins, and with 16 it runs out soon after.
    for (const uint32_t capacity : {0u, 3u, 16u}) {
        ResizableBuffer output(capacity);
        // GetWritePointer makes room for the bytes, but they count as content only after Advance.
        std::memcpy(output.GetWritePointer(3), "abc", 3);
        output.Advance(3);
        CJPEGCompressor compressor(false);
        compressor.Write(bitmap.GetStride(), CRect(0, 0, 128, 128), 32, bitmap.GetData(), 100, output, false);
        // Quality 100 on a noisy picture gives a stream far larger than the starting capacities,
        // so the buffer must have grown during compression.
        ASSERT_GT(output.GetLength(), 4096u) << capacity;
        EXPECT_EQ(std::memcmp(output.GetData(), "abc", 3), 0);
        // The image starts behind the three earlier bytes, which must have survived each growth.
        const rdtest::DecodedJpeg image = rdtest::DecodeJpeg(Bytes(output, 3));
        EXPECT_FALSE(image.progressive);
        EXPECT_EQ(image.warnings, 0);
        EXPECT_EQ(image.width, 128u);
    }
}

// Compresses one rectangle in a single call and keeps that stream and the end of each of its scans
// as the reference. The tests then drive a second compressor, set up the same way, and compare its
// parts with the reference.
class ProgressiveParts : public testing::Test {
protected:
    ProgressiveParts()
    {
        Paint(bitmap, 7);
        compressor.destRect = CRect(16, 8, 80, 72);
        compressor.samplingType = 3;
        // A separate compressor makes the reference, so the member starts each test without an
        // image in progress.
        CJPEGCompressor oneShot(false);
        oneShot.samplingType = 3;
        ResizableBuffer whole;
        // The quality is given here, while the progressive calls take none. The streams match only
        // as long as the compressor's own quality amounts to the same 75.
        oneShot.Write(bitmap.GetStride(), compressor.destRect, 32, bitmap.GetData(), 75, whole, true);
        stream = Bytes(whole);
        scanEnds = rdtest::ScanEnds(stream);
    }

    CBitmapBuffer bitmap{96, 80, 32};
    CJPEGCompressor compressor{false};
    std::vector<uint8_t> stream;
    std::vector<size_t> scanEnds;
};

TEST_F(ProgressiveParts, PartsAreTheOneShotStreamCutAtScanBoundaries)
{
    ASSERT_EQ(scanEnds.size(), 10u);
    ResizableBuffer first(8192), second(8192), nothing(8192), last(8192);
    // The limit counts scans from the start of the image, not per call. 2 gives scans 1 and 2,
    // then 5 gives scans 3 to 5, a second 5 gives nothing, and 10 gives the rest.
    compressor.StartWriteProgressive(bitmap, first, 2);
    EXPECT_EQ(compressor.GetTotalScans(), 10);
    EXPECT_EQ(compressor.GetScansWritten(), 2);
    compressor.WriteNextProgressive(bitmap, second, 5);
    compressor.WriteNextProgressive(bitmap, nothing, 5);
    compressor.WriteNextProgressive(bitmap, last, 10);
    // After the last scan the count returns to 0, as no image is in progress any more.
    EXPECT_EQ(compressor.GetScansWritten(), 0);

    // Indexes start at 0, so scanEnds[1] is the end of the second scan. The first part also
    // carries the headers in front of it.
    EXPECT_EQ(first.GetLength(), scanEnds[1]);
    EXPECT_EQ(first.GetLength() + second.GetLength(), scanEnds[4]);
    EXPECT_EQ(nothing.GetLength(), 0u);
    std::vector<uint8_t> joined = Bytes(first);
    for (const ResizableBuffer* part : {&second, &last})
        joined.insert(joined.end(), part->GetData(), part->GetData() + part->GetLength());
    EXPECT_EQ(joined, stream);

    // The image is complete, so there is nothing to continue and the call throws.
    EXPECT_THROW(compressor.WriteNextProgressive(bitmap, last, 10), rdshared::CJpegException);
}

TEST_F(ProgressiveParts, LimitZeroStillGivesTheFirstScanAndALateLimitFinishes)
{
    ResizableBuffer first(8192), rest(8192);
    compressor.StartWriteProgressive(bitmap, first, 0);
    EXPECT_EQ(first.GetLength(), scanEnds[0]);
    // A limit above the total of 10 scans simply finishes the image.
    compressor.WriteNextProgressive(bitmap, rest, 200);
    EXPECT_EQ(first.GetLength() + rest.GetLength(), stream.size());

    // A new image drops the unfinished one.
    ResizableBuffer again(8192), whole(8192);
    compressor.StartWriteProgressive(bitmap, again, 3);
    compressor.StartWriteProgressive(bitmap, whole, 10);
    EXPECT_EQ(Bytes(whole), stream);
    // The second start wrote its image to the end at once, and the one left at three scans was
    // dropped, so neither can be continued.
    EXPECT_THROW(compressor.WriteNextProgressive(bitmap, again, 10), rdshared::CJpegException);

    // Gray images have six scans: a limit of ten ends one at once.
    CBitmapBuffer gray(16, 16, 4);
    std::memset(gray.GetData(), 0x5A, gray.GetByteSize());
    // The rectangle of the fixture does not fit into a 16 × 16 bitmap and has to be replaced
    // first.
    compressor.destRect = CRect(0, 0, 16, 16);
    ResizableBuffer grayOut(8192);
    compressor.StartWriteProgressive(gray, grayOut, 10);
    EXPECT_EQ(compressor.GetTotalScans(), 6);
    const rdtest::DecodedJpeg image = rdtest::DecodeJpeg(Bytes(grayOut));
    EXPECT_EQ(image.scans, 6);
    EXPECT_EQ(image.warnings, 0);
}

TEST_F(ProgressiveParts, RectangleOutsideTheBitmapIsALibraryError)
{
    ResizableBuffer output(8192);
    // The rectangle starts inside the 96 × 80 bitmap but ends past it on the right and below.
    // Write logs such a case, while starting a progressive image throws.
    compressor.destRect = CRect(64, 64, 128, 128);
    EXPECT_THROW(compressor.StartWriteProgressive(bitmap, output, 10), rdshared::CJpegException);
    EXPECT_EQ(output.GetLength(), 0u);
}

} // namespace
} // namespace cjpegcompressortest
