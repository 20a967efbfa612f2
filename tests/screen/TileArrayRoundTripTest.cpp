// Tiles that the tile encoder analyses and codes, sent as tile-array updates and decoded by the
// tile-array decoder: solid, two-colour and palette tiles come back pixel for pixel, JPEG tiles
// within a fixed PSNR, and no tile's update reaches into its neighbours.
#include "screen/CTileArrayDecoder.h"
#include "screen/CTileEncoder.h"

#include "core/BCommand.h"
#include "screen/RunLengthCodes.h"
#include "support/PixelBitmaps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace tilearrayroundtriptest {
namespace {

using rdhelper::BCommand;
using rdshared::CBitmapBuffer;
using rdshared::CTileArray;
using rdshared::CTileArrayDecoder;
using rdshared::CTileEncoder;
using rdshared::ResizableBuffer;

constexpr int32_t kTile = 64, kWidth = 256, kHeight = 128;
constexpr uint32_t kBlank = 0x00000000;
// The tile encoder's JPEG at its default quality keeps a screen-like tile well above this.
constexpr double kMinPsnr = 30.0;

uint32_t& At(const CBitmapBuffer& bitmap, int32_t x, int32_t y)
{
    return *reinterpret_cast<uint32_t*>(bitmap.GetData() + size_t(y) * bitmap.GetStride() + size_t(x) * 4);
}

// Tile k's picture: 0 and 6 solid, 1 and 7 two colours, 2 a palette of 40 colours, 3 of 200,
// 4 and 5 photo-like.
uint32_t Picture(int32_t x, int32_t y)
{
    const int32_t k = (y / kTile) * (kWidth / kTile) + x / kTile;
    const int32_t u = x % kTile, v = y % kTile;
    switch (k % 8) {
    case 0:
    case 6:
        return 0xFF123456u + uint32_t(k);
    case 1:
    case 7:
        return (u / 4 + v / 4) % 2 ? 0xFF202020u : 0xFFC0C0C0u;
    case 2:
        return 0xFF000000u | (uint32_t((u / 4 + v) % 40) * 0x010305u + 0x101010u);
    case 3:
        // 200 colours, each in one run of about twenty pixels.
        return 0xFF000000u | (uint32_t((v * kTile + u) / 20 % 200) * 0x000101u + 0x200000u);
    default: {
        const uint8_t b = uint8_t(128 + 90 * std::sin(u / 7.0));
        const uint8_t g = uint8_t(v * 3);
        const uint8_t r = uint8_t(u + v < 64 ? 200 - u : 60 + v);
        return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
    }
    }
}

std::shared_ptr<CBitmapBuffer> Bitmap(bool painted)
{
    auto bitmap = std::make_shared<CBitmapBuffer>(uint32_t(kWidth), uint32_t(kHeight), 32);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            At(*bitmap, x, y) = painted ? Picture(x, y) : kBlank;
    return bitmap;
}

void AppendChunk(std::vector<uint8_t>& out, const ResizableBuffer& payload)
{
    const uint32_t n = payload.GetLength();
    ASSERT_LE(n, 0xFFFFu);
    out.insert(out.end(), {1, uint8_t(n), uint8_t(n >> 8)});
    out.insert(out.end(), payload.GetData(), payload.GetData() + n);
}

// The tile's update as the sending side makes it from the encoder's analysis.
BCommand Encode(CTileEncoder& encoder, const CBitmapBuffer& source)
{
    if (encoder.kind == 5) {
        encoder.region = encoder.GetRect();
        encoder.state = CTileEncoder::kStateStart;
        encoder.passIndex = CTileEncoder::kLastPass;
        return encoder.CreateUpdateProgressiveJpeg(source);
    }
    BCommand command(2);
    command.SetParamU8(0, uint8_t(encoder.kind == 1 ? 10 : encoder.kind == 2 ? 11 : 12));
    CTileArray::WriteTileList(command, std::vector<unsigned short>{encoder.GetIndex()});
    const rdhelper::ByteArrayTuple palette = encoder.GetColorHash()->BuildPalette(32);
    command.SetParamBuffer(28, palette);
    ResizableBuffer payload;
    const CRect& tile = encoder.GetRect();
    if (encoder.kind == 2) {
        // A set bit is colour A, the smaller one, which the palette gives first.
        const uint32_t colorA = uint32_t(palette.data[0]) | uint32_t(palette.data[1]) << 8 |
                                uint32_t(palette.data[2]) << 16 | 0xFF000000u;
        encoder.BuildMask(source, payload, colorA);
    } else if (encoder.kind == 3) {
        EXPECT_TRUE(rdshared::RunLengthEncode128(tile, source, payload, 1, 0, *encoder.GetColorHash()));
    } else if (encoder.kind == 4) {
        EXPECT_TRUE(rdshared::RunLengthEncodeMarker(tile, source, payload, 1, 0, *encoder.GetColorHash(),
                                                    rdshared::kMarkerPaletteIndexes));
    }
    if (encoder.kind > 1) {
        std::vector<uint8_t> chunks;
        AppendChunk(chunks, payload);
        command.SetParam(29, chunks.data(), int32_t(chunks.size()));
    }
    return command;
}

double Psnr(const CBitmapBuffer& a, const CBitmapBuffer& b, const CRect& r) { return rdtest::RectPsnr32(a, b, r); }

TEST(TileArrayRoundTrip, EncodedTilesDecodeExactlyOrWithinThePsnr)
{
    const auto source = Bitmap(true);
    const auto target = Bitmap(false);
    const auto decoder = CTileArrayDecoder::Create(kTile, kWidth, kHeight, 32, std::make_shared<rdshared::CTileCache>(),
                                                   std::make_shared<rdshared::JpegHeaderCache>());
    ASSERT_TRUE(decoder);
    const int32_t kinds[] = {1, 2, 3, 4, 5, 5, 1, 2};
    for (unsigned short index = 0; index < decoder->GetTileCount(); ++index) {
        const CRect tile = decoder->GetTile(index)->GetRect();
        SCOPED_TRACE(testing::Message() << "tile " << index);
        const auto encoder = rdshared::CreateTileEncoder(tile, index);
        encoder->ChooseTileKind(*source);
        ASSERT_EQ(encoder->kind, kinds[index]);
        const BCommand command = Encode(*encoder, *source);
        CRect update;
        switch (command.GetParamU8(0).value) {
        case 10:
            decoder->DecodeSolidTiles(command, target, update);
            break;
        case 11:
            decoder->DecodeTwoColorTiles(command, target, update);
            break;
        case 12:
            decoder->DecodePaletteTiles(command, target, update);
            break;
        case 13:
            decoder->DecodeJpegTile(command, target, update);
            break;
        default:
            FAIL() << "encoding " << int(command.GetParamU8(0).value);
        }
        EXPECT_EQ(update, tile);
        if (encoder->kind == 5) {
            EXPECT_GE(Psnr(*source, *target, tile), kMinPsnr);
        } else {
            for (int32_t y = tile.top; y < tile.bottom; ++y)
                for (int32_t x = tile.left; x < tile.right; ++x)
                    ASSERT_EQ(At(*target, x, y), At(*source, x, y)) << x << "," << y;
        }
        // The tiles not decoded yet are still blank.
        for (unsigned short later = index + 1; later < decoder->GetTileCount(); ++later) {
            const CRect r = decoder->GetTile(later)->GetRect();
            EXPECT_EQ(At(*target, r.left, r.top), kBlank);
            EXPECT_EQ(At(*target, r.right - 1, r.bottom - 1), kBlank);
        }
    }
}

} // namespace
} // namespace tilearrayroundtriptest
