/*
 * Checks how CVideoFrame wraps, converts and crops pictures. A frame either wraps a caller's
 * buffer, where a byte count that does not fit the layout throws, or names only a target layout
 * and a divisor and gets its size and buffer from ConvertFrom. Expected pixels come from a table
 * of known colours or are worked out again from the source bytes. Missing conversions are reported
 * once for the whole process, so a test that counts such reports resets them first.
 */
#include "media/video/CVideoFrame.h"
#include "media/video/VideoConverters.h"

#include "support/JpegTestImages.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "media/video/VideoPictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using rdmultimedia::CVideoFormatException;
using rdmultimedia::CVideoFrame;
using rdmultimedia::VideoFormat;
using rdtest::FormatOf;
namespace px = rdmultimedia;

// Turns the constructor's outcome into text, with an empty string for an accepted buffer. The
// vector is one byte longer than count, so the pointer is valid even for a count of 0, but the
// frame is told only of count.
std::string ThrownReason(const VideoFormat& format, uint32_t count)
{
    std::vector<uint8_t> bytes(count + 1);
    try {
        CVideoFrame frame(format, bytes.data(), count, false);
    } catch (const CVideoFormatException& e) {
        return e.what();
    }
    return "";
}

TEST(VideoFormatTest, PlanesAndScaleTakeNoPartInEquality)
{
    VideoFormat a = FormatOf(px::RDC_YV12, 640, 480, 12);
    VideoFormat b = a;
    b.planes = 3;
    b.scale = 2;
    EXPECT_EQ(a, b);
    b.bitsPerPixel = 16;
    EXPECT_FALSE(a == b);
    EXPECT_EQ(std::wstring(px::PixelFormatName(9)), L"Unknown");
}

TEST(CVideoFrameTest, WrapChecksTheByteCountOfEachLayout)
{
    // YV12 takes one luma byte per pixel and two chroma planes of a quarter each: 307200 + 2 ×
    // 76800 = 460800.
    EXPECT_EQ(ThrownReason(FormatOf(px::RDC_YV12, 640, 480), 640 * 480 * 3 / 2), "");
    EXPECT_EQ(ThrownReason(FormatOf(px::RDC_YV12, 640, 480), 640 * 480 * 3 / 2 - 1), "VideoFormat error buffer mismatch");
    EXPECT_EQ(ThrownReason(FormatOf(px::RDC_YUY2, 4, 2, 16), 16), "");
    // The count has to match exactly: 4 × 2 pixels of two bytes make 16, and one byte too many is
    // refused like one too few.
    EXPECT_EQ(ThrownReason(FormatOf(px::RDC_YUY2, 4, 2, 16), 17), "VideoFormat error buffer mismatch");
    // A caller's bit count cannot shrink what the converters will read.
    EXPECT_EQ(ThrownReason(FormatOf(px::RDC_RGB_32, 4, 4, 8), 16), "VideoFormat error buffer mismatch");
    EXPECT_EQ(ThrownReason(FormatOf(9, 4, 4), 16), "VideoFormat error unsupported format");
    // The length of compressed data does not follow from the picture's size, so even 5 bytes are
    // accepted at this stage.
    EXPECT_EQ(ThrownReason(FormatOf(px::RDC_MJPG, 640, 480), 5), "");
}

TEST(CVideoFrameTest, BottomUpRgbStartsAtTheTopRow)
{
    uint8_t bytes[24] = {};
    // Rows are 6 bytes, without padding. The bottom row is stored first, so the top one starts at
    // byte 6 and the negative stride leads down the picture towards the start of the buffer.
    CVideoFrame frame(FormatOf(px::RDC_RGB_24, 2, 2, 24), bytes, 12, true);
    EXPECT_EQ(frame.GetData(), bytes + 6);
    EXPECT_EQ(frame.GetStride(), -6);
    // IYUV holds U before V, the reverse of YV12: luma in bytes 0 to 15, U from 16, V from 20.
    CVideoFrame planar(FormatOf(px::RDC_IYUV, 4, 4), bytes, 24, false);
    EXPECT_EQ(planar.GetUPlane(), bytes + 16);
    EXPECT_EQ(planar.GetVPlane(), bytes + 20);
}

TEST(CVideoFrameTest, SameSourceFormatKeepsConverterAndBuffer)
{
    rdtest::LogCapture log(0);
    std::vector<uint8_t> yuy2(640 * 480 * 2, 0x80);
    CVideoFrame source(FormatOf(px::RDC_YUY2, 640, 480, 16), yuy2.data(), uint32_t(yuy2.size()), false);
    CVideoFrame half(px::RDC_YV12, 2);
    ASSERT_TRUE(half.ConvertFrom(source));
    EXPECT_EQ(half.GetWidth(), 320u);
    EXPECT_EQ(half.GetHeight(), 240u);
    // 76800 bytes of luma and twice 19200 of chroma make the 115200 that the log line below names.
    EXPECT_EQ(half.GetDataSize() + 2 * half.GetChromaSize(), 320u * 240 * 3 / 2);
    const uint8_t* first = half.GetData();
    ASSERT_TRUE(half.ConvertFrom(source));
    // The same address means that the second picture was written over the first, so a pointer from
    // GetData shows new pixels after the next conversion.
    EXPECT_EQ(half.GetData(), first);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "VideoFrame: converter allocated 115200 bytes for RDC_YV12 surface"), 1);

    // Only the width differs, which is enough for a new converter and a second allocation.
    std::vector<uint8_t> narrower(320 * 480 * 2, 0x80);
    CVideoFrame other(FormatOf(px::RDC_YUY2, 320, 480, 16), narrower.data(), uint32_t(narrower.size()), false);
    ASSERT_TRUE(half.ConvertFrom(other));
    EXPECT_EQ(half.GetWidth(), 160u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "VideoFrame: converter allocated"), 2);

    // Sources of two sizes taking turns, as two partners' pictures on one thread: each turn
    // allocates, but the lines stop.
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(half.ConvertFrom(i % 2 ? other : source));
    // This total includes the two lines counted above.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "VideoFrame: converter allocated"),
              int(CVideoFrame::kLoggedAllocations));
}

TEST(CVideoFrameTest, MissingConverterIsReportedOnce)
{
    rdtest::LogCapture log(0);
    px::VideoConverters::ResetReportsForTesting();
    auto scene = rdtest::MovingScene(16, 16, 0);
    CVideoFrame source(FormatOf(px::RDC_YV12, 16, 16), scene.data(), uint32_t(scene.size()), false);
    CVideoFrame rgb16(px::RDC_RGB_16);
    EXPECT_FALSE(rgb16.ConvertFrom(source));
    EXPECT_FALSE(rgb16.ConvertFrom(source));
    // A failed conversion leaves a fresh frame without a buffer, so callers have to look at the
    // result before they read pixels.
    EXPECT_EQ(rgb16.GetData(), nullptr);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "VideoFrame: no conversion from RDC_YV12 to RDC_RGB_16"), 1);
    // The shorter text would also match a report about any other pair of layouts.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "VideoFrame: no conversion"), 1);
}

// Colours by BT.601 in studio range; pictures are B, G, R in memory.
struct Colour {
    uint8_t r, g, b;
    // Luma runs from 16 for black to 235 for white; 128 in both u and v means no colour, as in the
    // three grey rows of the table.
    uint8_t y, u, v;
};
// The luma values match the usual integer form (66 R + 129 G + 25 B + 128) / 256, rounded down,
// plus 16. Red gives 66 + 16 = 82, while the exact 81.48 would round to 81, so a converter that
// rounds differently fails the exact comparisons below.
constexpr std::array<Colour, 6> kColours{{
    {0, 0, 0, 16, 128, 128},
    {255, 255, 255, 235, 128, 128},
    {255, 0, 0, 82, 90, 240},
    {0, 255, 0, 144, 54, 34},
    {0, 0, 255, 41, 240, 110},
    {128, 128, 128, 126, 128, 128},
}};

TEST(CVideoFrameTest, RgbAndYuvFollowBt601BothWays)
{
    for (const Colour& c : kColours) {
        SCOPED_TRACE(testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b));
        std::vector<uint8_t> bgrx;
        // All 16 pixels are alike, so averaging the chroma of neighbours cannot change the
        // expected values.
        for (int i = 0; i < 16; ++i)
            bgrx.insert(bgrx.end(), {c.b, c.g, c.r, 0});
        CVideoFrame rgb(FormatOf(px::RDC_RGB_32, 4, 4, 32), bgrx.data(), 64, false);
        CVideoFrame yv12(px::RDC_YV12);
        ASSERT_TRUE(yv12.ConvertFrom(rgb));
        // Index 5 is the second pixel of the second row; index 3 below is the last of the four
        // chroma samples.
        EXPECT_EQ(yv12.GetData()[5], c.y);
        EXPECT_EQ(yv12.GetUPlane()[3], c.u);
        EXPECT_EQ(yv12.GetVPlane()[3], c.v);

        CVideoFrame back(px::RDC_RGB_32);
        ASSERT_TRUE(back.ConvertFrom(yv12));
        // The last pixel of the last row, reached through the stride because a row may be longer
        // than its pixels.
        const uint8_t* pixel = back.GetData() + back.GetStride() * 3 + 4 * 3;
        // Eight-bit YUV cannot hold each RGB value exactly, hence the 2 levels of tolerance on the
        // way back.
        EXPECT_NEAR(pixel[0], c.b, 2);
        EXPECT_NEAR(pixel[1], c.g, 2);
        EXPECT_NEAR(pixel[2], c.r, 2);

        // The packed layouts give the same colours from the same samples.
        const std::vector<uint8_t> yuy2{c.y, c.u, c.y, c.v, c.y, c.u, c.y, c.v};
        const std::vector<uint8_t> uyvy{c.u, c.y, c.v, c.y, c.u, c.y, c.v, c.y};
        for (const auto& [format, bytes] : {std::pair{px::RDC_YUY2, yuy2}, std::pair{px::RDC_UYVY, uyvy}}) {
            CVideoFrame packed(FormatOf(format, 2, 2, 16), bytes.data(), 8, false);
            CVideoFrame out(px::RDC_RGB_24);
            ASSERT_TRUE(out.ConvertFrom(packed));
            // No tolerance here: the samples are the same as in the planar picture, so the packed
            // path has to give the very same bytes.
            EXPECT_NEAR(out.GetData()[0], pixel[0], 0);
            EXPECT_NEAR(out.GetData()[2], pixel[2], 0);
        }
    }
}

TEST(CVideoFrameTest, DroppingTheFourthByteConvertsWholeRows)
{
    std::vector<uint8_t> bgrx;
    for (uint8_t i = 0; i < 6; ++i)
        bgrx.insert(bgrx.end(), {i, uint8_t(i + 10), uint8_t(i + 20), 99});
    CVideoFrame source(FormatOf(px::RDC_RGB_32, 6, 1, 32), bgrx.data(), 24, false);
    CVideoFrame rgb24(px::RDC_RGB_24);
    ASSERT_TRUE(rgb24.ConvertFrom(source));
    // The sixth pixel has i = 5 and should read 5, 15, 25. A fourth byte left in place would put a
    // 99 or a shifted value here.
    const uint8_t* last = rgb24.GetData() + 5 * 3;
    EXPECT_EQ((std::array{last[0], last[1], last[2]}), (std::array<uint8_t, 3>{5, 15, 25}));
}

TEST(CVideoFrameTest, CropTakesTheCentre)
{
    std::vector<uint8_t> yuy2(640 * 480 * 2);
    // A row is 1280 bytes and 1280 × 7 is a multiple of 256, so without the row number added all
    // rows would be alike and a crop from the wrong row would pass.
    for (size_t i = 0; i < yuy2.size(); ++i)
        yuy2[i] = uint8_t(i * 7 + i / 1280);
    const auto original = yuy2;
    CVideoFrame frame(FormatOf(px::RDC_YUY2, 640, 480, 16), yuy2.data(), uint32_t(yuy2.size()), false);
    // The picture's own size changes nothing, and neither does 700 × 400: one side larger than the
    // picture is enough to leave it whole, although 400 rows would fit.
    for (auto [w, h] : {std::pair{640u, 480u}, std::pair{700u, 400u}}) {
        ASSERT_TRUE(frame.Crop(w, h));
        EXPECT_EQ(frame.GetData(), yuy2.data());
    }
    ASSERT_TRUE(frame.Crop(320, 240));
    EXPECT_EQ(frame.GetWidth(), 320u);
    EXPECT_EQ(frame.GetStride(), 640);
    // Half of what is cut off lies before the crop: (640 - 320) / 2 = 160 pixels of two bytes and
    // (480 - 240) / 2 = 120 rows of 1280 bytes.
    const size_t start = 2 * 160 + 1280 * 120;
    EXPECT_TRUE(std::equal(frame.GetData(), frame.GetData() + 640, original.begin() + start));
    // The last row shows that the result is packed at 640 bytes a row while the source was read at
    // 1280.
    EXPECT_TRUE(std::equal(frame.GetData() + 640 * 239, frame.GetData() + 640 * 240, original.begin() + start + 1280 * 239));
    // The caller's bytes are untouched, so the crop was written elsewhere.
    EXPECT_EQ(yuy2, original);
}

TEST(CVideoFrameTest, CropKeepsEachChromaPlaneAndWorksInItsOwnBuffer)
{
    auto scene = rdtest::MovingScene(64, 48, 0);
    const uint32_t s = 64 * 48;
    // Each chroma plane gets a constant of its own, so swapped planes or a read across their
    // border would show. V comes first in YV12.
    std::fill(scene.begin() + s, scene.begin() + s + s / 4, 0xAA);     // V
    std::fill(scene.begin() + s + s / 4, scene.end(), 0x55);           // U
    CVideoFrame source(FormatOf(px::RDC_YV12, 64, 48), scene.data(), uint32_t(scene.size()), false);
    CVideoFrame frame(px::RDC_YV12, 2);
    ASSERT_TRUE(frame.ConvertFrom(source));
    ASSERT_TRUE(frame.Crop(16, 16));
    // The second crop starts from a picture that is already the result of a crop, 32 × 24 to 16 ×
    // 16 to 8 × 8.
    ASSERT_TRUE(frame.Crop(8, 8));
    EXPECT_EQ(frame.GetDataSize(), 64u);
    EXPECT_TRUE(std::all_of(frame.GetUPlane(), frame.GetUPlane() + 16, [](uint8_t b) { return b == 0x55; }));
    EXPECT_TRUE(std::all_of(frame.GetVPlane(), frame.GetVPlane() + 16, [](uint8_t b) { return b == 0xAA; }));
    // An area that is not a multiple of 4 has no planar form.
    EXPECT_THROW(frame.Crop(6, 3), CVideoFormatException);
}

TEST(CVideoFrameTest, JpegDecodesOnlyIntoItsOwnSize)
{
    rdtest::LogCapture log(0);
    const auto jpeg = rdtest::EncodeJpeg(rdtest::SolidImage(640, 480, 200, 40, 40), 95, false);
    CVideoFrame source(FormatOf(px::RDC_MJPG, 640, 480), jpeg.data(), uint32_t(jpeg.size()), false);
    CVideoFrame yv12(px::RDC_YV12);
    ASSERT_TRUE(yv12.ConvertFrom(source));
    // The picture's own samples (full range, as the JPEG holds them).
    EXPECT_NEAR(yv12.GetData()[640 * 300 + 100], 88, 4);
    CVideoFrame rgb(px::RDC_RGB_32);
    ASSERT_TRUE(rgb.ConvertFrom(source));
    EXPECT_NEAR(rgb.GetData()[2], 200, 3);
    EXPECT_NEAR(rgb.GetData()[0], 40, 3);

    std::vector<uint8_t> small(320 * 240 * 3, 7);
    CVideoFrame target(FormatOf(px::RDC_RGB_24, 320, 240, 24), small.data(), uint32_t(small.size()), false);
    // A wrapped target keeps its size and the picture is not scaled to it. The call still returns
    // true, so the log line and the unchanged pixels are the only signs of the mismatch.
    ASSERT_TRUE(target.ConvertFrom(source));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "VideoFrame.jpg_2_rgb: Image Size Mitsmatch (640x480 != 320x240)"), 1);
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](uint8_t b) { return b == 7; }));
}

TEST(CVideoFrameTest, JpegOfOddSizeOrTruncatedStaysInsideThePlanes)
{
    // None of these sides is a multiple of 8, so the JPEG's last blocks reach past the edge of the
    // picture and must be clipped.
    for (auto [w, h] : {std::pair{100u, 50u}, std::pair{30u, 18u}}) {
        const auto jpeg = rdtest::EncodeJpeg(rdtest::DetailedImage(w, h), 80, false);
        // Whole, cut in half, and cut to 40 bytes. The results are not looked at, since a cut
        // picture may or may not convert; the point is that no access leaves the buffers.
        for (size_t cut : {jpeg.size(), jpeg.size() / 2, size_t(40)}) {
            CVideoFrame source(FormatOf(px::RDC_MJPG, w, h), jpeg.data(), uint32_t(cut), false);
            CVideoFrame yv12(px::RDC_YV12);
            CVideoFrame rgb(px::RDC_RGB_24);
            yv12.ConvertFrom(source);
            rgb.ConvertFrom(source);
        }
    }
}

TEST(CVideoFrameTest, PlanesFrameTakesOnlyYv12)
{
    rdtest::LogCapture log(0);
    uint8_t plane[16] = {};
    // This constructor takes separate planes. Unlike the wrapping one it does not throw for a
    // layout it cannot use, but logs a line and leaves the frame empty.
    CVideoFrame frame(FormatOf(px::RDC_YUY2, 4, 4), plane, 16, 4, plane, plane, 4, 2, false);
    EXPECT_EQ(frame.GetData(), nullptr);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "VideoFrame: unsupported format RDC_YUY2"), 1);
}

} // namespace

namespace {

// Rows wider than the vector steps, so that both the vector part and the scalar tail are met.
TEST(CVideoFrameTest, WideRowsConvertAsNarrowOnes)
{
    constexpr uint32_t w = 40, h = 4;
    std::vector<uint8_t> planar(w * h * 3 / 2), packed(w * h * 2);
    // The odd step gives 240 different bytes, some outside the studio range (i = 7 gives 14), so a
    // misplaced sample shows and clamping is exercised.
    for (size_t i = 0; i < planar.size(); ++i)
        planar[i] = uint8_t(i * 37 + 11);
    for (size_t i = 0; i < packed.size(); ++i)
        packed[i] = uint8_t(i * 53 + 5);

    CVideoFrame yv12(FormatOf(px::RDC_YV12, w, h), planar.data(), uint32_t(planar.size()), false);
    CVideoFrame four(px::RDC_RGB_32), three(px::RDC_RGB_24);
    ASSERT_TRUE(four.ConvertFrom(yv12));
    ASSERT_TRUE(three.ConvertFrom(yv12));
    // The two targets are compared with each other: their pixels differ in length, 4 bytes against
    // 3, but the colour bytes must agree at each position.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(four.GetData()[ptrdiff_t(four.GetStride()) * y + 4 * x + c], three.GetData()[ptrdiff_t(three.GetStride()) * y + 3 * x + c])
                    << x << "," << y;

    CVideoFrame yuy2(FormatOf(px::RDC_YUY2, w, h, 16), packed.data(), uint32_t(packed.size()), false);
    CVideoFrame out(px::RDC_YV12);
    ASSERT_TRUE(out.ConvertFrom(yuy2));
    // YUY2 holds luma in each even byte, and a row is 80 bytes long.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            ASSERT_EQ(out.GetData()[w * y + x], packed[2 * w * y + 2 * x]);
    for (uint32_t y = 0; y < h / 2; ++y)
        for (uint32_t g = 0; g < w / 2; ++g) {
            // Four bytes, Y U Y V, serve two pixels, and one YV12 chroma sample covers two rows,
            // so it is the mean of the rows above each other. The first U comes from 58 and 202
            // and is 130.
            const uint8_t* a = packed.data() + 2 * w * (2 * y) + 4 * g;
            const uint8_t* b = a + 2 * w;
            ASSERT_EQ(out.GetUPlane()[w / 2 * y + g], (a[1] + b[1]) / 2) << g;
            ASSERT_EQ(out.GetVPlane()[w / 2 * y + g], (a[3] + b[3]) / 2) << g;
        }
}

} // namespace
