// Converting screen rectangles between colour depths and writing the header parameters of screen updates.
#include "gui/host/PixelDepthConversion.h"

#include "core/BCommand.h"
#include "screen/RectParam.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace pixeldepthconversiontest {
namespace {

using rdgui::ConvertBitmapRect;
using rdgui::ReduceBitmapRect;
using rdgui::WriteUpdateHeader;
using rdhelper::BCommand;
using rdshared::CBitmapBuffer;

uint16_t Pixel16(const CBitmapBuffer& bitmap, int32_t x, int32_t y)
{
    uint16_t value;
    std::memcpy(&value, bitmap.GetData() + size_t(y) * bitmap.GetStride() + size_t(x) * 2, 2);
    return value;
}

// A bitmap of one depth whose every pixel is `pixel` (its low bitsPerPixel / 8 bytes).
std::unique_ptr<CBitmapBuffer> Filled(uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint32_t pixel)
{
    auto bitmap = std::make_unique<CBitmapBuffer>(width, height, bitsPerPixel);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            std::memcpy(bitmap->GetData() + y * bitmap->GetStride() + x * bitsPerPixel / 8, &pixel, bitsPerPixel / 8);
    return bitmap;
}

uint8_t Byte(const CBitmapBuffer& bitmap, int32_t byte, int32_t y)
{
    return bitmap.GetData()[size_t(y) * bitmap.GetStride() + size_t(byte)];
}

uint32_t Pixel32(const CBitmapBuffer& bitmap, int32_t x, int32_t y)
{
    uint32_t value;
    std::memcpy(&value, bitmap.GetData() + size_t(y) * bitmap.GetStride() + size_t(x) * 4, 4);
    return value;
}

// The first pixel of a one-row source of `depth` holding `pixel`, reduced to `to` bits.
uint32_t Reduced(uint32_t depth, uint32_t pixel, uint32_t to)
{
    auto source = Filled(2, 1, depth, pixel);
    CBitmapBuffer target(2, 1, to);
    std::memset(target.GetData(), 0, target.GetByteSize());
    EXPECT_TRUE(ReduceBitmapRect(*source, target, CRect(0, 0, 2, 1))) << depth << " to " << to;
    return to == 16 ? Pixel16(target, 0, 0) : Byte(target, 0, 0);
}

// The first pixel of a two-pixel source of `depth` holding `pixel`, widened to 32 bits.
uint32_t Widened(uint32_t depth, uint32_t pixel, std::vector<uint8_t> palette = {})
{
    auto source = Filled(2, 1, depth == 4 ? 8 : depth, depth == 4 ? pixel * 0x11 : pixel);
    if (depth == 4) {
        CBitmapBuffer packed(source->GetData(), 2, 1, 4);
        CBitmapBuffer target(2, 1, 32);
        EXPECT_TRUE(ConvertBitmapRect(packed, target, CRect(0, 0, 2, 1), palette));
        return Pixel32(target, 0, 0);
    }
    CBitmapBuffer target(2, 1, 32);
    EXPECT_TRUE(ConvertBitmapRect(*source, target, CRect(0, 0, 2, 1), palette)) << depth;
    return Pixel32(target, 0, 0);
}

TEST(ReduceBitmapRect, To16BitsKeepsTheTopFiveBitsOfEachChannelInsideTheRectangleOnly)
{
    struct Case {
        uint32_t pixel;
        uint16_t converted;
    };
    const Case cases[] = {
        {0xFFFFFFFF, 0x7FFF}, {0x00F80000, 0x7C00}, {0x0000F800, 0x03E0}, {0x000000F8, 0x001F},
        {0xFF070707, 0x0000}, {0x00123456, 0x08CA},
    };
    for (const Case& c : cases) {
        CBitmapBuffer screen(4, 3, 32);
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < 4; ++x)
                std::memcpy(screen.GetData() + y * screen.GetStride() + x * 4, &c.pixel, 4);
        // 24 bits: blue, green, red.
        CBitmapBuffer packed(4, 3, 24);
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < 4; ++x)
                std::memcpy(packed.GetData() + y * packed.GetStride() + x * 3, &c.pixel, 3);
        for (const CBitmapBuffer* source : {&screen, &packed}) {
            CBitmapBuffer target(4, 3, 16);
            std::memset(target.GetData(), 0xAA, target.GetByteSize());
            ASSERT_TRUE(ReduceBitmapRect(*source, target, CRect(1, 1, 3, 3)));
            EXPECT_EQ(Pixel16(target, 1, 1), c.converted) << std::hex << c.pixel << " " << source->GetBitsPerPixel();
            EXPECT_EQ(Pixel16(target, 2, 2), c.converted);
            EXPECT_EQ(Pixel16(target, 0, 1), 0xAAAA);
            EXPECT_EQ(Pixel16(target, 3, 2), 0xAAAA);
            EXPECT_EQ(Pixel16(target, 1, 0), 0xAAAA);
        }
    }
}

TEST(ReduceBitmapRect, CopiesNothingForOtherDepthsOrARectangleOutsideEitherBitmap)
{
    rdtest::LogCapture log{0};
    CBitmapBuffer screen(8, 8, 32);
    std::memset(screen.GetData(), 0xFF, screen.GetByteSize());
    CBitmapBuffer smaller(4, 4, 16);
    std::memset(smaller.GetData(), 0, smaller.GetByteSize());
    for (const CRect& rect : {CRect(2, 2, 5, 3), CRect(-1, 0, 2, 2), CRect(2, 2, 2, 3), CRect(0, 0, 9, 1)})
        EXPECT_FALSE(ReduceBitmapRect(screen, smaller, rect));
    CBitmapBuffer twelve(4, 4, 12);
    EXPECT_FALSE(ReduceBitmapRect(twelve, smaller, CRect(0, 0, 1, 1)));
    CBitmapBuffer same(4, 4, 32);
    EXPECT_FALSE(ReduceBitmapRect(screen, same, CRect(0, 0, 1, 1)));
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            ASSERT_EQ(Pixel16(smaller, x, y), 0);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "cannot handle bit depth: 12"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "not inside both bitmaps"), 4);
}

TEST(ReduceBitmapRect, To8BitsIndexesTheThreeThreeTwoPaletteFromEverySourceDepth)
{
    struct Case {
        uint32_t depth;
        uint32_t pixel;
        uint32_t index;
    };
    const Case cases[] = {
        {32, 0x00FF0000, 0xE0}, {32, 0x000000FF, 0x03}, {32, 0x00FFFFFF, 0xFF}, {32, 0xFF00FF00, 0x1C},
        {32, 0x00000000, 0x00}, {32, 0x00808080, 0x92},
        // 24 bits: blue, green, red.
        {24, 0xFF0000, 0xE0}, {24, 0x0000FF, 0x03}, {24, 0xFFFFFF, 0xFF}, {24, 0x00FF00, 0x1C},
        {16, 0x7C00, 0xE0}, {16, 0x001F, 0x03}, {16, 0x7FFF, 0xFF}, {16, 0x03E0, 0x1C},
        // Red 2 of 31 beside full green: green's bits must not lift red's index.
        {16, 0x0BE0, 0x1C},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Reduced(c.depth, c.pixel, 8), c.index) << c.depth << " " << std::hex << c.pixel;
}

TEST(ReduceBitmapRect, To4BitsWritesGreyPairsOverWholeBytes)
{
    struct Case {
        uint32_t depth;
        uint32_t pixel;
        uint8_t pair;
    };
    const Case cases[] = {
        {32, 0x00FFFFFF, 0xFF}, {32, 0x00000000, 0x00}, {32, 0x00FF0000, 0x44}, {32, 0x0000FF00, 0x99},
        {24, 0xFFFFFF, 0xFF}, {24, 0x000030, 0x11}, {24, 0x303030, 0x33},
        {16, 0x7FFF, 0xFF}, {16, 0x03E0, 0x99},
        // 8 bits through the default palette.
        {8, 0xFF, 0xFF}, {8, 0x00, 0x00},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Reduced(c.depth, c.pixel, 4), c.pair) << c.depth << " " << std::hex << c.pixel;

    // Columns 3 to 6 write columns 2 to 5: bytes 1 and 2, not 0 and 3.
    CBitmapBuffer screen(8, 2, 32);
    for (uint32_t x = 0; x < 8; ++x)
        for (uint32_t y = 0; y < 2; ++y) {
            const uint32_t pixel = 0x00111111 * x * 2;
            std::memcpy(screen.GetData() + y * screen.GetStride() + x * 4, &pixel, 4);
        }
    CBitmapBuffer target(8, 2, 4);
    std::memset(target.GetData(), 0xAA, target.GetByteSize());
    ASSERT_TRUE(ReduceBitmapRect(screen, target, CRect(3, 1, 6, 2)));
    EXPECT_EQ(Byte(target, 0, 1), 0xAA);
    EXPECT_EQ(Byte(target, 1, 1), 0x46);
    EXPECT_EQ(Byte(target, 2, 1), 0x8A);
    EXPECT_EQ(Byte(target, 3, 1), 0xAA);
    EXPECT_EQ(Byte(target, 1, 0), 0xAA);

    // An odd-width source has no pixel right of its last column: that nibble is black.
    auto odd = Filled(3, 1, 32, 0x00FFFFFF);
    CBitmapBuffer packed(3, 1, 4);
    std::memset(packed.GetData(), 0xAA, packed.GetByteSize());
    ASSERT_TRUE(ReduceBitmapRect(*odd, packed, CRect(2, 0, 3, 1)));
    EXPECT_EQ(Byte(packed, 1, 0), 0xF0);
    EXPECT_EQ(Byte(packed, 0, 0), 0xAA);
}

TEST(ReduceBitmapRect, To4BitsKeepsItsPairsAcrossALongRow)
{
    // Equal channels give their own value as grey: column x is grey x % 16.
    constexpr uint32_t kWidth = 1101;
    CBitmapBuffer screen(kWidth, 1, 32);
    for (uint32_t x = 0; x < kWidth; ++x) {
        const uint32_t grey = (x % 16) * 16;
        const uint32_t word = grey << 16 | grey << 8 | grey;
        std::memcpy(screen.GetData() + x * 4, &word, 4);
    }
    CBitmapBuffer target(kWidth, 1, 4);
    std::memset(target.GetData(), 0xAA, target.GetByteSize());
    ASSERT_TRUE(ReduceBitmapRect(screen, target, CRect(1, 0, int32_t(kWidth), 1)));
    for (uint32_t byte = 0; byte < kWidth / 2; ++byte)
        ASSERT_EQ(Byte(target, int32_t(byte), 0), ((2 * byte) % 16) << 4 | (2 * byte + 1) % 16) << byte;
    EXPECT_EQ(Byte(target, kWidth / 2, 0), (kWidth - 1) % 16 << 4);
}

TEST(ReduceBitmapRect, DoesNothingForAnEqualOrHigherTargetDepth)
{
    auto screen = Filled(2, 1, 16, 0x7FFF);
    for (uint32_t to : {16u, 24u, 32u}) {
        CBitmapBuffer target(2, 1, to);
        std::memset(target.GetData(), 0, target.GetByteSize());
        EXPECT_FALSE(ReduceBitmapRect(*screen, target, CRect(0, 0, 2, 1))) << to;
        EXPECT_EQ(Byte(target, 0, 0), 0);
    }
}

TEST(ConvertBitmapRect, WidensEachSourceDepthToThirtyTwoBits)
{
    struct Case {
        uint32_t depth;
        uint32_t pixel;
        uint32_t widened;
    };
    const Case cases[] = {
        // Default palettes: 3-3-2 and sixteen greys.
        {8, 0xFF, 0x00FFFFFF}, {8, 0x03, 0x000000FF}, {8, 0xE0, 0x00FF0000}, {8, 0x1C, 0x0000FF00},
        {8, 0x49, 0x00494955}, {4, 0xF, 0x00F8F8F8}, {4, 0x0, 0x00080808},
        {16, 0x7FFF, 0x00F8F8F8}, {16, 0x7C00, 0x00F80000}, {16, 0x03E0, 0x0000F800}, {16, 0x001F, 0x000000F8},
        // The same byte order as the reduction: blue first.
        {24, 0x332211, 0x00332211},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Widened(c.depth, c.pixel), c.widened) << c.depth << " " << std::hex << c.pixel;

    // A palette of its own; indices past its end are black.
    const std::vector<uint8_t> two = {0x10, 0x20, 0x30, 0x99, 0x40, 0x50, 0x60, 0x99};
    EXPECT_EQ(Widened(8, 1, two), 0x00605040u);
    EXPECT_EQ(Widened(8, 5, two), 0u);
    EXPECT_EQ(Widened(4, 0, two), 0x00302010u);
}

TEST(ConvertBitmapRect, FillsAnEmptyPaletteWithTheDefaultOfTheSourceDepth)
{
    CBitmapBuffer target(2, 2, 32);
    std::vector<uint8_t> palette;
    CBitmapBuffer grey(2, 2, 4);
    ASSERT_TRUE(ConvertBitmapRect(grey, target, CRect(0, 0, 1, 1), palette));
    ASSERT_EQ(palette.size(), 64u);
    EXPECT_EQ(palette[15 * 4 + 2], 248);
    palette.clear();
    CBitmapBuffer indexed(2, 2, 8);
    ASSERT_TRUE(ConvertBitmapRect(indexed, target, CRect(0, 0, 1, 1), palette));
    ASSERT_EQ(palette.size(), 1024u);
    EXPECT_EQ(palette[0xFF * 4], 255);
    // A palette that is there is kept, and a 16-bit source takes none.
    ConvertBitmapRect(grey, target, CRect(0, 0, 1, 1), palette);
    EXPECT_EQ(palette.size(), 1024u);
    std::vector<uint8_t> none;
    CBitmapBuffer direct(2, 2, 16);
    ConvertBitmapRect(direct, target, CRect(0, 0, 1, 1), none);
    EXPECT_TRUE(none.empty());
}

TEST(ConvertBitmapRect, WritesOnlyTheRectangleOfAThirtyTwoBitTarget)
{
    rdtest::LogCapture log{0};
    // 4 bits with an odd left column: the low nibble of its byte.
    CBitmapBuffer packed(4, 2, 4);
    std::memset(packed.GetData(), 0, packed.GetByteSize());
    packed.GetData()[packed.GetStride() + 0] = 0x0F;
    packed.GetData()[packed.GetStride() + 1] = 0xF0;
    CBitmapBuffer target(4, 2, 32);
    std::memset(target.GetData(), 0xAA, target.GetByteSize());
    std::vector<uint8_t> palette;
    ASSERT_TRUE(ConvertBitmapRect(packed, target, CRect(1, 1, 3, 2), palette));
    EXPECT_EQ(Pixel32(target, 0, 1), 0xAAAAAAAAu);
    EXPECT_EQ(Pixel32(target, 1, 1), 0x00F8F8F8u);
    EXPECT_EQ(Pixel32(target, 2, 1), 0x00F8F8F8u);
    EXPECT_EQ(Pixel32(target, 3, 1), 0xAAAAAAAAu);
    EXPECT_EQ(Pixel32(target, 1, 0), 0xAAAAAAAAu);

    // Other targets, a 32-bit source and rectangles outside either bitmap change nothing.
    auto screen = Filled(4, 2, 32, 0x00FFFFFF);
    CBitmapBuffer low(4, 2, 16);
    std::memset(low.GetData(), 0, low.GetByteSize());
    EXPECT_FALSE(ConvertBitmapRect(packed, low, CRect(0, 0, 2, 2), palette));
    EXPECT_EQ(Pixel16(low, 0, 0), 0);
    EXPECT_FALSE(ConvertBitmapRect(*screen, target, CRect(0, 0, 2, 2), palette));
    for (const CRect& rect : {CRect(0, 0, 5, 1), CRect(-1, 0, 1, 1), CRect(0, 1, 2, 3), CRect(1, 1, 1, 2)})
        EXPECT_FALSE(ConvertBitmapRect(packed, target, rect, palette));
    EXPECT_EQ(Pixel32(target, 0, 0), 0xAAAAAAAAu);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "not inside both bitmaps"), 4);
}

TEST(ConvertBitmapRect, RestoresPrimariesReducedToEightBits)
{
    for (uint32_t colour : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0x00FFFFFFu, 0x00000000u, 0x00FFFF00u}) {
        auto screen = Filled(2, 1, 32, colour);
        CBitmapBuffer indexed(2, 1, 8);
        ASSERT_TRUE(ReduceBitmapRect(*screen, indexed, CRect(0, 0, 2, 1)));
        CBitmapBuffer back(2, 1, 32);
        std::vector<uint8_t> palette;
        ASSERT_TRUE(ConvertBitmapRect(indexed, back, CRect(0, 0, 2, 1), palette));
        EXPECT_EQ(Pixel32(back, 1, 0), colour) << std::hex << colour;
    }
}

TEST(ConvertBitmapRect, LongRowsConvertAsTheirPixelsDoOneByOne)
{
    // Whole rows go through the wide steps, single pixels through the plain ones.
    struct Case {
        uint32_t from;
        uint32_t to;
    };
    const Case cases[] = {{32, 16}, {32, 8}, {32, 4}, {24, 16}, {24, 8}, {24, 4}, {16, 8}, {16, 4}, {8, 4},
                          {4, 32},  {8, 32}, {16, 32}, {24, 32}};
    constexpr uint32_t kWidth = 1100;
    for (const Case& c : cases) {
        CBitmapBuffer source(kWidth, 1, c.from);
        uint32_t seed = 12345;
        for (uint32_t i = 0; i < source.GetStride(); ++i) {
            seed = seed * 1103515245 + 12345;
            source.GetData()[i] = uint8_t(seed >> 16);
        }
        CBitmapBuffer whole(kWidth, 1, c.to), single(kWidth, 1, c.to);
        std::memset(whole.GetData(), 0, whole.GetByteSize());
        std::memset(single.GetData(), 0, single.GetByteSize());
        std::vector<uint8_t> palette;
        auto convert = [&](CBitmapBuffer& target, const CRect& rect) {
            return c.to == 32 ? ConvertBitmapRect(source, target, rect, palette) : ReduceBitmapRect(source, target, rect);
        };
        ASSERT_TRUE(convert(whole, CRect(1, 0, kWidth - 1, 1))) << c.from << " to " << c.to;
        for (int32_t x = 1; x < int32_t(kWidth) - 1; ++x)
            ASSERT_TRUE(convert(single, CRect(x, 0, x + 1, 1)));
        EXPECT_EQ(std::memcmp(whole.GetData(), single.GetData(), whole.GetStride()), 0) << c.from << " to " << c.to;
    }
}

TEST(SetAlphaOpaque, SetsEveryFourthByteOfWholePixelsOnly)
{
    std::vector<uint8_t> bytes(12, 0);
    rdgui::SetAlphaOpaque(bytes.data(), 10);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 0}));
    rdgui::SetAlphaOpaque(bytes.data(), 3);
    rdgui::SetAlphaOpaque(nullptr, 0);
    EXPECT_EQ(bytes[2], 0);
}

TEST(WriteUpdateHeader, WritesTheHeaderParametersOfEachEncoding)
{
    const uint8_t colours[] = {1, 2, 3, 4, 5, 6};
    rdshared::EncodedUpdate palette;
    palette.encoding = 9;
    palette.rect = CRect(10, 20, 30, 40);
    palette.planes = 2;
    palette.palette = std::shared_ptr<uint8_t[]>(new uint8_t[6]);
    std::memcpy(palette.palette.get(), colours, 6);
    palette.paletteSize = 6;
    BCommand command(2, 4);
    WriteUpdateHeader(command, palette);
    EXPECT_EQ(command.GetParamU8(0).value, 9);
    // Right and bottom inclusive on the wire.
    EXPECT_EQ(rdshared::ReadRectParam(command, 1), CRect(10, 20, 29, 39));
    EXPECT_EQ(command.GetParamU8(13).value, 2);
    ASSERT_EQ(command.GetParam(11).length, 6u);
    EXPECT_EQ(std::memcmp(command.GetParam(11).data.get(), colours, 6), 0);
    EXPECT_FALSE(command.HasParam(5));

    // A plane: its first row always, its marker only in marker mode.
    rdshared::EncodedUpdate plane;
    plane.encoding = 8;
    plane.rect = CRect(0, 0, 1, 1);
    plane.marker = 0x42;
    plane.planes = 3;
    BCommand first(2, 4);
    WriteUpdateHeader(first, plane);
    EXPECT_EQ(first.GetParamU8(13).length, 1u);
    EXPECT_EQ(first.GetParamU8(13).value, 0);
    EXPECT_FALSE(first.HasParam(12));
    plane.markerMode = 1;
    plane.firstRow = 5;
    BCommand marked(2, 4);
    WriteUpdateHeader(marked, plane);
    EXPECT_EQ(marked.GetParamU8(13).value, 5);
    EXPECT_EQ(marked.GetParamU8(12).value, 0x42);
    EXPECT_EQ(rdshared::ReadRectParam(marked, 1), CRect(0, 0, 0, 0));

    // Other encodings carry no palette or plane parameters; encoding 0 and an empty rectangle are
    // left out.
    rdshared::EncodedUpdate jpeg = palette;
    jpeg.encoding = 5;
    BCommand photo(2, 4);
    WriteUpdateHeader(photo, jpeg);
    EXPECT_EQ(photo.GetParamU8(0).value, 5);
    EXPECT_FALSE(photo.HasParam(11));
    EXPECT_FALSE(photo.HasParam(13));
    rdshared::EncodedUpdate none;
    BCommand empty(2, 4);
    WriteUpdateHeader(empty, none);
    EXPECT_FALSE(empty.HasParam(0));
    EXPECT_FALSE(empty.HasParam(1));
    palette.planes = 0;
    palette.paletteSize = 0;
    BCommand bare(2, 4);
    WriteUpdateHeader(bare, palette);
    EXPECT_FALSE(bare.HasParam(13));
    EXPECT_FALSE(bare.HasParam(11));
}

} // namespace
} // namespace pixeldepthconversiontest
