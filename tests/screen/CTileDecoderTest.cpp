// The tile decoder: solid and two-colour fills stay inside the tile and stop where the mask ends;
// progressive JPEG tiles start from a sent or cached header, recover from a header the cache does
// not hold, and draw into the sub-rectangle the partner names, which must lie inside the tile.
#include "screen/CTileDecoder.h"

#include "core/BCommand.h"
#include "screen/PatchJpegFrameHeader.h"
#include "support/JpegTestImages.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/PixelBitmaps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace ctiledecodertest {
namespace {

using rdhelper::BCommand;
using rdshared::CBitmapBuffer;
using rdshared::JpegHeaderCache;

constexpr uint32_t kOld = 0x11111111;
constexpr uint32_t kOne = 0xAAAAAAAA;
constexpr uint32_t kTwo = 0x55555555;

std::shared_ptr<CBitmapBuffer> Bitmap(uint32_t width, uint32_t height) { return rdtest::FilledBitmap32(width, height, kOld); }

uint32_t Pixel(const CBitmapBuffer& bitmap, int32_t x, int32_t y) { return rdtest::Pixel32(bitmap, x, y); }

TEST(CTileDecoderTest, FillsCoverTheTileAndStopWhereTheMaskEnds)
{
    const auto bitmap = Bitmap(16, 8);
    auto eight = rdshared::CreateTileDecoder(CRect(4, 2, 12, 4), 0, nullptr);
    const uint8_t mask[] = {0x01, 0x80};
    eight->FillTwoColors(bitmap, mask, sizeof mask, kOne, kTwo);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            const bool inside = x >= 4 && x < 12 && y >= 2 && y < 4;
            const bool one = (x == 4 && y == 2) || (x == 11 && y == 3);
            ASSERT_EQ(Pixel(*bitmap, x, y), !inside ? kOld : one ? kOne : kTwo) << x << "," << y;
        }

    // 25 pixels need 4 bytes; with 3 the last pixel stays.
    auto five = rdshared::CreateTileDecoder(CRect(0, 0, 5, 5), 1, nullptr);
    const uint8_t short3[] = {0xFF, 0xFF, 0xFF};
    five->FillTwoColors(bitmap, short3, sizeof short3, kOne, kTwo);
    EXPECT_EQ(Pixel(*bitmap, 3, 4), kOne);
    EXPECT_EQ(Pixel(*bitmap, 4, 4), kOld);

    five->FillSolid(bitmap, kTwo);
    EXPECT_EQ(Pixel(*bitmap, 4, 4), kTwo);
    EXPECT_EQ(Pixel(*bitmap, 5, 4), kOld);
    EXPECT_EQ(Pixel(*bitmap, 0, 5), kOld);
}

TEST(CTileDecoderTest, FillsRefuseTilesOutsideTheBitmapAndOtherDepths)
{
    rdtest::LogCapture log{0};
    const auto bitmap = Bitmap(16, 8);
    const uint8_t mask[] = {0xFF, 0xFF};
    rdshared::CreateTileDecoder(CRect(12, 0, 20, 2), 0, nullptr)->FillSolid(bitmap, kOne);
    rdshared::CreateTileDecoder(CRect(0, 6, 8, 9), 0, nullptr)->FillTwoColors(bitmap, mask, 2, kOne, kTwo);
    rdshared::CreateTileDecoder(CRect(-1, 0, 4, 2), 0, nullptr)->FillSolid(bitmap, kOne);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 16; ++x)
            ASSERT_EQ(Pixel(*bitmap, x, y), kOld) << x << "," << y;
    const auto gray = std::make_shared<CBitmapBuffer>(16, 8, 16);
    rdshared::CreateTileDecoder(CRect(0, 0, 8, 8), 0, nullptr)->FillSolid(gray, kOne);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "not inside the bitmap"), 4);
}

class ProgressiveTileDecoder : public testing::Test {
protected:
    // A 62 × 62 image: the 64 × 64 tile at (32, 16) inset by one pixel on every side.
    ProgressiveTileDecoder()
        : jpeg(rdtest::EncodeJpeg(rdtest::SolidImage(62, 62, 200, 100, 50), 90, true)), scans(rdtest::ScanEnds(jpeg))
    {
        std::vector<uint8_t> probe = jpeg;
        rdshared::PatchJpegFrameHeader(probe.data(), int32_t(probe.size()), nullptr, &headerLength);
        header.assign(probe.begin(), probe.begin() + headerLength);
    }

    BCommand FirstPart(bool withHeader, uint32_t crc) const
    {
        BCommand part(13);
        if (withHeader)
            part.SetParam(17, header.data(), int32_t(header.size()));
        part.SetParamU32(18, crc);
        part.SetParamU32(33, 0x01010101);
        part.SetParam(29, jpeg.data() + headerLength, int32_t(jpeg.size() - size_t(headerLength)));
        return part;
    }

    std::vector<uint8_t> jpeg;
    std::vector<size_t> scans;
    int32_t headerLength = 0;
    std::vector<uint8_t> header;
    std::shared_ptr<JpegHeaderCache> cache = std::make_shared<JpegHeaderCache>();
    std::shared_ptr<CBitmapBuffer> bitmap = Bitmap(128, 96);
    std::shared_ptr<rdshared::CTileDecoder> decoder = rdshared::CreateTileDecoder(CRect(32, 16, 96, 80), 3, cache);
};

TEST_F(ProgressiveTileDecoder, UnknownHeaderIsLoggedAndTheNextSentHeaderStartsTheImage)
{
    rdtest::LogCapture log{0};
    const uint32_t crc = JpegHeaderCache::ComputeKey(header.data(), uint32_t(header.size()));
    decoder->ProcessProgressiveJpeg(FirstPart(false, crc), bitmap);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "not found!"), 1);
    EXPECT_EQ(Pixel(*bitmap, 40, 40), kOld);

    decoder->ProcessProgressiveJpeg(FirstPart(true, crc), bitmap);
    EXPECT_EQ(cache->GetCount(), 1u);
    // B, G, R, 255 inside the inset area; the one-pixel border and the outside keep their values.
    const uint32_t color = Pixel(*bitmap, 33, 17);
    EXPECT_NEAR(int(color & 0xFF), 50, 3);
    EXPECT_NEAR(int((color >> 16) & 0xFF), 200, 3);
    EXPECT_EQ(color >> 24, 0xFFu);
    EXPECT_EQ(Pixel(*bitmap, 94, 78), color);
    for (const auto& [x, y] : {std::pair{32, 16}, {95, 79}, {33, 79}, {95, 17}, {31, 20}})
        EXPECT_EQ(Pixel(*bitmap, x, y), kOld) << x << "," << y;

    // The cached header alone starts the next image.
    decoder->FillSolid(bitmap, kOld);
    decoder->ProcessProgressiveJpeg(FirstPart(false, crc), bitmap);
    EXPECT_EQ(Pixel(*bitmap, 33, 17), color);
}

TEST_F(ProgressiveTileDecoder, SubRectangleOutsideTheTileDrawsNothing)
{
    rdtest::LogCapture log{0};
    BCommand part = FirstPart(true, 0);
    part.SetParamU32(33, 0x00400000); // top inset past the bottom
    decoder->ProcessProgressiveJpeg(part, bitmap);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "outside the tile"), 1);
    EXPECT_EQ(Pixel(*bitmap, 40, 40), kOld);
}

} // namespace
} // namespace ctiledecodertest
