// The tile encoder against the tile decoder: the colour analysis picks the coding by colours and
// changes; solid, two-colour and palette tiles come back pixel for pixel; JPEG tiles form a valid
// image once the size is patched back in, get sharper part by part, and stay within 30 dB PSNR.
#include "screen/CTileEncoder.h"

#include "screen/CTileDecoder.h"
#include "screen/JpegHeaderCache.h"
#include "screen/PatchJpegFrameHeader.h"
#include "screen/RunLengthCodes.h"
#include "support/JpegTestDecode.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace ctileencodertest {
namespace {

using rdhelper::BCommand;
using rdshared::CBitmapBuffer;
using rdshared::CTileEncoder;
using rdshared::ResizableBuffer;

constexpr uint32_t kBackground = 0xFF0A0B0C;
// At quality 75 (library 79, 4:4:4) a screen-like tile keeps well above this.
constexpr double kMinPsnr = 30.0;

template <typename Pixel>
Pixel* At(const CBitmapBuffer& bitmap, int32_t x, int32_t y)
{
    return reinterpret_cast<Pixel*>(bitmap.GetData() + size_t(y) * bitmap.GetStride() + size_t(x) * sizeof(Pixel));
}

std::shared_ptr<CBitmapBuffer> Bitmap(uint32_t width, uint32_t height, uint32_t depth = 32)
{
    auto bitmap = std::make_shared<CBitmapBuffer>(width, height, depth);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            if (depth == 32)
                *At<uint32_t>(*bitmap, int32_t(x), int32_t(y)) = kBackground + x + y;
            else
                *At<uint16_t>(*bitmap, int32_t(x), int32_t(y)) = uint16_t(0x7000 + x + y);
        }
    return bitmap;
}

// The tile's pixels in row order: changes + 1 runs of about equal length, run r of colour
// palette[r mod colours], so that the tile has exactly these counts.
void PaintRuns(const CBitmapBuffer& bitmap, const CRect& tile, uint32_t colours, uint32_t changes)
{
    const uint32_t count = uint32_t(tile.Width() * tile.Height());
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t run = uint32_t(uint64_t(i) * (changes + 1) / count);
        const uint32_t colour = 0xFF000000u | ((run % colours) * 0x010203u + 0x101010u);
        const int32_t x = tile.left + int32_t(i) % tile.Width(), y = tile.top + int32_t(i) / tile.Width();
        if (bitmap.GetBitsPerPixel() == 32)
            *At<uint32_t>(bitmap, x, y) = colour;
        else
            *At<uint16_t>(bitmap, x, y) = uint16_t(colour);
    }
}

// A photo-like picture (JPEG is for tiles of many colours): smooth shading with a few hard edges.
void PaintPhoto(const CBitmapBuffer& bitmap, const CRect& area)
{
    for (int32_t y = area.top; y < area.bottom; ++y)
        for (int32_t x = area.left; x < area.right; ++x) {
            const int32_t u = x - area.left, v = y - area.top;
            const bool disc = (u - 40) * (u - 40) + (v - 24) * (v - 24) < 144;
            const uint8_t b = uint8_t(128 + 90 * std::sin(u / 7.0));
            const uint8_t g = disc ? 230 : uint8_t(v * 3);
            const uint8_t r = uint8_t(u + v < 64 ? 200 - u : 60 + v);
            *At<uint32_t>(bitmap, x, y) = 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
        }
}

// R, G, B samples of an area of a 32-bit bitmap.
std::vector<uint8_t> Rgb(const CBitmapBuffer& bitmap, const CRect& area)
{
    std::vector<uint8_t> rgb;
    for (int32_t y = area.top; y < area.bottom; ++y)
        for (int32_t x = area.left; x < area.right; ++x) {
            const uint32_t p = *At<uint32_t>(bitmap, x, y);
            rgb.insert(rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
        }
    return rgb;
}

bool SameArea(const CBitmapBuffer& a, const CBitmapBuffer& b, const CRect& area)
{
    for (int32_t y = area.top; y < area.bottom; ++y)
        if (std::memcmp(At<uint32_t>(a, area.left, y), At<uint32_t>(b, area.left, y), size_t(area.Width()) * 4) != 0)
            return false;
    return true;
}

TEST(CTileEncoderTest, ChoosesTheKindByColoursAndChanges)
{
    struct Case {
        uint32_t depth, colours, changes, complexity;
        int32_t kind, hashCount;
    };
    // (changes × 200 + colours × 1000) / 4096; at 256 colours the scan stops and returns the changes.
    const Case cases[] = {
        {32, 1, 0, 0, 1, 1},      {32, 2, 10, 0, 2, 2},     {32, 100, 300, 39, 3, 100},
        {32, 100, 2500, 146, 5, 100}, {16, 200, 250, 61, 4, 200}, {32, 256, 300, 255, 5, 256},
        {32, 300, 400, 255, 5, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.depth << " bits, " << c.colours << " colours, " << c.changes << " changes");
        // The tile sits inside a wider bitmap of other colours, which must not count.
        const auto bitmap = Bitmap(192, 80, c.depth);
        const CRect tile(64, 8, 128, 72);
        PaintRuns(*bitmap, tile, c.colours, c.changes);
        auto encoder = rdshared::CreateTileEncoder(tile, 5);
        EXPECT_EQ(encoder->ChooseTileKind(*bitmap), c.complexity);
        EXPECT_EQ(encoder->kind, c.kind);
        EXPECT_EQ(encoder->state, CTileEncoder::kStateStart);
        EXPECT_EQ(encoder->GetColorHash()->GetCount(), c.hashCount);
    }

    // Outside the bitmap nothing is counted.
    const auto small = Bitmap(32, 32);
    auto outside = rdshared::CreateTileEncoder(CRect(16, 16, 80, 80), 0);
    EXPECT_EQ(outside->ChooseTileKind(*small), 0u);
    EXPECT_EQ(outside->kind, 0);
}

TEST(CTileEncoderTest, ChangesAreCountedAcrossRowEndsInTilesOfAnyWidth)
{
    // Runs of random length, many of them longer than a row, in tiles whose rows are not a whole
    // number of 64-bit words: every change between neighbours in row order counts once.
    std::mt19937 random(5);
    for (const uint32_t depth : {32u, 16u})
        for (const int32_t width : {1, 3, 5, 7, 13, 64}) {
            SCOPED_TRACE(testing::Message() << depth << " bits, width " << width);
            const auto bitmap = Bitmap(80, 24, depth);
            const CRect tile(3, 2, 3 + width, 21);
            uint32_t colour = 0xFF000000u, expected = 0, left = 0;
            uint32_t previous = 0;
            std::set<uint32_t> distinct;
            for (int32_t i = 0; i < tile.Width() * tile.Height(); ++i) {
                if (left == 0) {
                    colour = 0xFF000000u | (random() % 6) * 0x010101u;
                    left = 1 + random() % 40;
                }
                --left;
                const int32_t x = tile.left + i % width, y = tile.top + i / width;
                const uint32_t stored = depth == 32 ? colour : uint16_t(colour);
                if (depth == 32)
                    *At<uint32_t>(*bitmap, x, y) = colour;
                else
                    *At<uint16_t>(*bitmap, x, y) = uint16_t(colour);
                expected += i > 0 && stored != previous;
                previous = stored;
                distinct.insert(stored);
            }
            auto encoder = rdshared::CreateTileEncoder(tile, 0);
            EXPECT_EQ(encoder->CountColorChanges(*bitmap), expected);
            EXPECT_EQ(encoder->GetColorHash()->GetCount(), int32_t(distinct.size()));
        }
}

TEST(CTileEncoderTest, MaskCoversThePixelsInRowOrder)
{
    // 5 × 5 pixels take 4 bytes; pixel 24 is bit 0 of the fourth and the bits after it stay 0.
    const auto bitmap = Bitmap(8, 8);
    const CRect tile(1, 2, 6, 7);
    const uint32_t colour = 0xFF336699;
    for (const int pixel : {0, 9, 24})
        *At<uint32_t>(*bitmap, tile.left + pixel % 5, tile.top + pixel / 5) = colour;
    *At<uint32_t>(*bitmap, tile.left + 2, tile.top) = colour & 0x00FFFFFF; // matches by the low 24 bits
    ResizableBuffer mask(2);
    mask.GetWritePointer(1)[0] = 0xEE;
    mask.Advance(1);
    CTileEncoder encoder(tile, 0);
    encoder.BuildMask(*bitmap, mask, colour);
    ASSERT_EQ(mask.GetLength(), 5u);
    EXPECT_EQ(std::vector<uint8_t>(mask.GetData(), mask.GetData() + 5),
              (std::vector<uint8_t>{0xEE, 0x05, 0x02, 0x00, 0x01}));

    const auto wide = Bitmap(8, 8, 16);
    *At<uint16_t>(*wide, 1, 2) = 0x1234;
    ResizableBuffer mask16;
    encoder.BuildMask(*wide, mask16, 0x1234);
    ASSERT_EQ(mask16.GetLength(), 4u);
    EXPECT_EQ(mask16.GetData()[0], 0x01);
}

TEST(CTileEncoderTest, SolidTwoColourAndPaletteTilesDecodeExactly)
{
    const CRect tile(32, 16, 96, 80);
    struct Case {
        uint32_t colours, changes;
        int32_t kind;
    };
    for (const Case c : {Case{1, 0, 1}, Case{2, 500, 2}, Case{40, 300, 3}}) {
        SCOPED_TRACE(testing::Message() << c.colours << " colours");
        const auto source = Bitmap(128, 96);
        PaintRuns(*source, tile, c.colours, c.changes);
        auto encoder = rdshared::CreateTileEncoder(tile, 3);
        encoder->ChooseTileKind(*source);
        ASSERT_EQ(encoder->kind, c.kind);

        const auto target = Bitmap(128, 96);
        auto decoder = rdshared::CreateTileDecoder(tile, 3, nullptr);
        // The colours in ascending order, from the palette (the first colour, then differences).
        const rdhelper::ByteArrayTuple palette = encoder->GetColorHash()->BuildPalette(32);
        std::vector<uint32_t> table;
        uint32_t value = 0;
        for (uint32_t i = 0; i < palette.length; i += 3) {
            value = (value + (uint32_t(palette.data[i]) | uint32_t(palette.data[i + 1]) << 8 |
                              uint32_t(palette.data[i + 2]) << 16)) & 0xFFFFFF;
            table.push_back(0xFF000000u | value);
        }
        ASSERT_EQ(table.size(), c.colours);
        if (c.kind == 1) {
            decoder->FillSolid(target, table[0]);
        } else if (c.kind == 2) {
            ResizableBuffer mask;
            encoder->BuildMask(*source, mask, table[1]);
            decoder->FillTwoColors(target, mask.GetData(), mask.GetLength(), table[1], table[0]);
        } else {
            ResizableBuffer codes;
            ASSERT_TRUE(rdshared::RunLengthEncode128(tile, *source, codes, 1, 0, *encoder->GetColorHash()));
            const CRect last(tile.left, tile.top, tile.right - 1, tile.bottom - 1);
            ASSERT_TRUE(rdshared::RunLengthDecode128(last, *target, codes.GetData(), codes.GetLength(), 1, 0,
                                                     table.data(), uint32_t(table.size() * 4)));
        }
        EXPECT_TRUE(SameArea(*source, *target, tile));
        EXPECT_TRUE(SameArea(*Bitmap(128, 96), *target, CRect(0, 0, 128, 16)));
    }
}

class JpegTile : public testing::Test {
protected:
    JpegTile() { PaintPhoto(*source, tile); }

    std::vector<BCommand> EncodeAll(CTileEncoder& encoder)
    {
        std::vector<BCommand> parts;
        while (encoder.state == CTileEncoder::kStateStart || encoder.state == CTileEncoder::kStateContinue) {
            parts.push_back(encoder.CreateUpdateProgressiveJpeg(*source));
            states.push_back(encoder.state);
            if (parts.size() > 8)
                break;
        }
        return parts;
    }

    const CRect tile{64, 64, 128, 128};
    std::shared_ptr<CBitmapBuffer> source = Bitmap(192, 160);
    std::shared_ptr<CBitmapBuffer> target = Bitmap(192, 160);
    std::shared_ptr<rdshared::JpegHeaderCache> cache = std::make_shared<rdshared::JpegHeaderCache>();
    std::vector<int32_t> states;
};

TEST_F(JpegTile, OneCommandTileIsAValidJpegOnceItsSizeIsPatchedBackIn)
{
    auto encoder = rdshared::CreateTileEncoder(tile, 17);
    encoder->ChooseTileKind(*source);
    ASSERT_EQ(encoder->kind, 5);
    encoder->region = tile;
    encoder->passIndex = CTileEncoder::kLastPass;
    const std::vector<BCommand> parts = EncodeAll(*encoder);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(states, std::vector<int32_t>{CTileEncoder::kStateDone});
    EXPECT_TRUE(encoder->region.IsRectNull());
    EXPECT_EQ(encoder->passIndex, 0);

    const BCommand& part = parts[0];
    EXPECT_EQ(part.GetType(), 2);
    EXPECT_EQ(part.GetParamU8(0).value, 13);
    EXPECT_EQ(part.GetParamU16(25).value, 17);
    EXPECT_FALSE(part.HasParam(33));
    const rdhelper::ByteArrayTuple header = part.GetParam(17), data = part.GetParam(29);
    ASSERT_FALSE(header.empty());
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(part.GetParamU32(18).value, rdshared::JpegHeaderCache::ComputeKey(header.data.get(), header.length));

    std::vector<uint8_t> jpeg(header.begin(), header.end());
    // Size zeroed: bytes 5 to 8 of the 19-byte progressive frame header, which closes the header.
    ASSERT_GE(jpeg.size(), 19u);
    EXPECT_EQ(jpeg[jpeg.size() - 19], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 18], 0xC2);
    EXPECT_EQ(std::vector<uint8_t>(jpeg.end() - 14, jpeg.end() - 10), (std::vector<uint8_t>{0, 0, 0, 0}));
    jpeg.insert(jpeg.end(), data.begin(), data.end());
    const CSize size(64, 64);
    rdshared::PatchJpegFrameHeader(jpeg.data(), int32_t(jpeg.size()), &size, nullptr);
    const rdtest::DecodedJpeg image = rdtest::DecodeJpeg(jpeg);
    EXPECT_TRUE(image.progressive);
    EXPECT_EQ(image.scans, 10);
    EXPECT_EQ(image.warnings, 0);
    ASSERT_EQ(image.width, 64u);
    ASSERT_EQ(image.height, 64u);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
    EXPECT_GE(rdtest::Psnr(image.pixels, Rgb(*source, tile)), kMinPsnr);

    // The tile decoder draws it into the tile and nowhere else.
    auto decoder = rdshared::CreateTileDecoder(tile, 17, cache);
    decoder->ProcessProgressiveJpeg(part, target);
    EXPECT_GE(rdtest::Psnr(Rgb(*target, tile), Rgb(*source, tile)), kMinPsnr);
    EXPECT_TRUE(SameArea(*Bitmap(192, 160), *target, CRect(0, 0, 192, 64)));
    EXPECT_TRUE(SameArea(*Bitmap(192, 160), *target, CRect(128, 64, 192, 128)));
}

TEST_F(JpegTile, PartsSharpenTheRegionAndShareOneHeader)
{
    const CRect region(66, 67, 124, 127);
    auto encoder = rdshared::CreateTileEncoder(tile, 2);
    encoder->ChooseTileKind(*source);
    encoder->region = region;
    const std::vector<BCommand> parts = EncodeAll(*encoder);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(states, (std::vector<int32_t>{2, 2, 2, 3}));
    EXPECT_EQ(parts[0].GetParamU32(33).value, encoder->EncodeSubRect(region));
    for (size_t i = 1; i < parts.size(); ++i) {
        EXPECT_FALSE(parts[i].HasParam(17) || parts[i].HasParam(18) || parts[i].HasParam(33)) << i;
        EXPECT_TRUE(parts[i].HasParam(29)) << i;
    }

    auto decoder = rdshared::CreateTileDecoder(tile, 2, cache);
    std::vector<double> psnr;
    for (const BCommand& part : parts) {
        decoder->ProcessProgressiveJpeg(part, target);
        psnr.push_back(rdtest::Psnr(Rgb(*target, region), Rgb(*source, region)));
    }
    for (size_t i = 1; i < psnr.size(); ++i)
        EXPECT_GE(psnr[i], psnr[i - 1]) << i;
    EXPECT_GT(psnr.back(), psnr.front() + 3);
    EXPECT_GE(psnr.back(), kMinPsnr);
    // The tile's edge outside the region keeps its pixels.
    EXPECT_TRUE(SameArea(*Bitmap(192, 160), *target, CRect(64, 64, 128, 67)));
    EXPECT_TRUE(SameArea(*Bitmap(192, 160), *target, CRect(124, 67, 128, 127)));

    // Another region of the same format names the same size-free header.
    encoder->state = CTileEncoder::kStateStart;
    encoder->region = tile;
    encoder->passIndex = CTileEncoder::kLastPass;
    const BCommand whole = encoder->CreateUpdateProgressiveJpeg(*source);
    EXPECT_EQ(whole.GetParamU32(18).value, parts[0].GetParamU32(18).value);
    decoder->ProcessProgressiveJpeg(whole, target);
    EXPECT_EQ(cache->GetCount(), 1u);
    EXPECT_GE(rdtest::Psnr(Rgb(*target, tile), Rgb(*source, tile)), kMinPsnr);
}

TEST_F(JpegTile, FailuresGiveAnEmptyCommandAndEndTheImage)
{
    rdtest::LogCapture log{0};
    const auto empty = [](const BCommand& c) { return c.GetType() == 0 && !c.HasParam(0) && !c.HasParam(25); };
    CTileEncoder encoder(tile, 1);
    EXPECT_TRUE(empty(encoder.CreateUpdateProgressiveJpeg(*source))); // no image started
    EXPECT_EQ(encoder.state, CTileEncoder::kStateNone);

    encoder.state = CTileEncoder::kStateStart;
    encoder.region = CRect(60, 64, 128, 128);
    EXPECT_TRUE(empty(encoder.CreateUpdateProgressiveJpeg(*source)));
    EXPECT_EQ(encoder.state, CTileEncoder::kStateDone);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "not in the tile"), 1);

    const auto deep = std::make_shared<CBitmapBuffer>(192, 160, 24);
    encoder.state = CTileEncoder::kStateStart;
    encoder.region = tile;
    EXPECT_TRUE(empty(encoder.CreateUpdateProgressiveJpeg(*deep)));
    EXPECT_EQ(encoder.state, CTileEncoder::kStateDone);

    // Continuing an image the compressor does not hold.
    encoder.state = CTileEncoder::kStateContinue;
    encoder.passIndex = 1;
    EXPECT_TRUE(empty(encoder.CreateUpdateProgressiveJpeg(*source)));
    EXPECT_EQ(encoder.state, CTileEncoder::kStateDone);
    EXPECT_EQ(encoder.passIndex, 0);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CTileEncoder::CreateUpdateProgressiveJpeg()"), 3);
}

} // namespace
} // namespace ctileencodertest
