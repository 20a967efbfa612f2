// Converting screen rectangles to 16 bits and writing the header parameters of screen updates.
#include "gui/host/PixelDepthConversion.h"

#include "core/BCommand.h"
#include "session/RectParam.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace screenupdatehelperstest {
namespace {

using rdgui::ConvertBitmapDepth;
using rdgui::SetUpdateCommandParams;
using rdhelper::BCommand;
using rdshared::CBitmapBuffer;

uint16_t Pixel16(const CBitmapBuffer& bitmap, int32_t x, int32_t y)
{
    uint16_t value;
    std::memcpy(&value, bitmap.GetData() + size_t(y) * bitmap.GetStride() + size_t(x) * 2, 2);
    return value;
}

TEST(ConvertBitmapDepth, KeepsTheTopFiveBitsOfEachChannelInsideTheRectangleOnly)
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
            ASSERT_TRUE(ConvertBitmapDepth(*source, target, CRect(1, 1, 3, 3)));
            EXPECT_EQ(Pixel16(target, 1, 1), c.converted) << std::hex << c.pixel << " " << source->GetBitsPerPixel();
            EXPECT_EQ(Pixel16(target, 2, 2), c.converted);
            EXPECT_EQ(Pixel16(target, 0, 1), 0xAAAA);
            EXPECT_EQ(Pixel16(target, 3, 2), 0xAAAA);
            EXPECT_EQ(Pixel16(target, 1, 0), 0xAAAA);
        }
    }
}

TEST(ConvertBitmapDepth, CopiesNothingForOtherDepthsOrARectangleOutsideEitherBitmap)
{
    rdtest::LogCapture log{0};
    CBitmapBuffer screen(8, 8, 32);
    std::memset(screen.GetData(), 0xFF, screen.GetByteSize());
    CBitmapBuffer smaller(4, 4, 16);
    std::memset(smaller.GetData(), 0, smaller.GetByteSize());
    for (const CRect& rect : {CRect(2, 2, 5, 3), CRect(-1, 0, 2, 2), CRect(2, 2, 2, 3), CRect(0, 0, 9, 1)})
        EXPECT_FALSE(ConvertBitmapDepth(screen, smaller, rect));
    CBitmapBuffer twelve(4, 4, 12);
    EXPECT_FALSE(ConvertBitmapDepth(twelve, smaller, CRect(0, 0, 1, 1)));
    CBitmapBuffer same(4, 4, 32);
    EXPECT_FALSE(ConvertBitmapDepth(screen, same, CRect(0, 0, 1, 1)));
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            ASSERT_EQ(Pixel16(smaller, x, y), 0);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "cannot handle bit depth: 12"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "not inside both bitmaps"), 4);
}

TEST(SetUpdateCommandParams, WritesTheHeaderParametersOfEachEncoding)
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
    SetUpdateCommandParams(command, palette);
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
    SetUpdateCommandParams(first, plane);
    EXPECT_EQ(first.GetParamU8(13).length, 1u);
    EXPECT_EQ(first.GetParamU8(13).value, 0);
    EXPECT_FALSE(first.HasParam(12));
    plane.markerMode = 1;
    plane.firstRow = 5;
    BCommand marked(2, 4);
    SetUpdateCommandParams(marked, plane);
    EXPECT_EQ(marked.GetParamU8(13).value, 5);
    EXPECT_EQ(marked.GetParamU8(12).value, 0x42);
    EXPECT_EQ(rdshared::ReadRectParam(marked, 1), CRect(0, 0, 0, 0));

    // Other encodings carry no palette or plane parameters; encoding 0 and an empty rectangle are
    // left out.
    rdshared::EncodedUpdate jpeg = palette;
    jpeg.encoding = 5;
    BCommand photo(2, 4);
    SetUpdateCommandParams(photo, jpeg);
    EXPECT_EQ(photo.GetParamU8(0).value, 5);
    EXPECT_FALSE(photo.HasParam(11));
    EXPECT_FALSE(photo.HasParam(13));
    rdshared::EncodedUpdate none;
    BCommand empty(2, 4);
    SetUpdateCommandParams(empty, none);
    EXPECT_FALSE(empty.HasParam(0));
    EXPECT_FALSE(empty.HasParam(1));
    palette.planes = 0;
    palette.paletteSize = 0;
    BCommand bare(2, 4);
    SetUpdateCommandParams(bare, palette);
    EXPECT_FALSE(bare.HasParam(13));
    EXPECT_FALSE(bare.HasParam(11));
}

} // namespace
} // namespace screenupdatehelperstest
