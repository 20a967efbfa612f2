// The partner's cursor from its cursor commands: moves without a shape, monochrome and colour
// shapes with and without alpha, the image's place in buffer pixels, refused headers that keep the
// old cursor, commands held as one, and the desktop side's encoder read back.
#include "gui/remote/RemoteCursorForView.h"

#include "core/BCommand.h"
#include "gui/remote/CursorCommandEncoder.h"
#include "gui/remote/RemoteCursorBitmap.h"
#include "platform/XCursorImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

using rdgui::CursorBitmapHeader;
using rdgui::RemoteCursor;
using rdhelper::BCommand;

class CountingCursor : public rdgui::RemoteCursorForView {
public:
    int shapes = 0;
    int moves = 0;

protected:
    void OnShapeChanged() override
    {
        ++shapes;
        RemoteCursorForView::OnShapeChanged();
    }
    void OnPositionChanged() override { ++moves; }
};

std::vector<uint8_t> Header(size_t size, int32_t width, int32_t height, uint16_t bitCount, uint32_t sizeImage)
{
    std::vector<uint8_t> header(size, 0);
    CursorBitmapHeader::Write(header.data(), width, height, bitCount, sizeImage);
    return header;
}

void Put(BCommand& command, uint8_t id, const std::vector<uint8_t>& bytes)
{
    command.SetParam(id, bytes.data(), int32_t(bytes.size()));
}

std::shared_ptr<BCommand> Move(uint32_t x, uint32_t y)
{
    auto command = std::make_shared<BCommand>(12, BCommand::ClassSession);
    command->SetParamU32(RemoteCursor::kParamPositionX, x);
    command->SetParamU32(RemoteCursor::kParamPositionY, y);
    return command;
}

// A monochrome 8-pixel-wide cursor: `rows` rows of each mask, XOR first, then AND (bottom-up).
std::shared_ptr<BCommand> Monochrome(uint32_t rows, uint8_t xorByte, uint8_t andByte, uint32_t sizeImage = 0)
{
    auto command = Move(0, 0);
    std::vector<uint8_t> bits(size_t(rows) * 2 * 4, 0);
    for (uint32_t r = 0; r < rows; ++r) {
        bits[r * 4] = xorByte;
        bits[(rows + r) * 4] = andByte;
    }
    Put(*command, RemoteCursor::kParamMaskBits, bits);
    Put(*command, RemoteCursor::kParamMaskHeader, Header(48, 8, int32_t(rows * 2), 1, sizeImage));
    return command;
}

// A 32-bit colour cursor of 2×2 pixels (bottom row first) with an all-zero AND mask but for
// `andBits` in the first byte of each row.
std::shared_ptr<BCommand> Color(const std::vector<uint32_t>& pixels, uint8_t andBits = 0)
{
    auto command = Move(0, 0);
    std::vector<uint8_t> color(pixels.size() * 4);
    std::memcpy(color.data(), pixels.data(), color.size());
    Put(*command, RemoteCursor::kParamColorBits, color);
    Put(*command, RemoteCursor::kParamColorHeader, Header(52, 2, 2, 32, 16));
    Put(*command, RemoteCursor::kParamMaskBits, {andBits, 0, 0, 0, andBits, 0, 0, 0});
    Put(*command, RemoteCursor::kParamMaskHeader, Header(48, 2, 2, 1, 8));
    return command;
}

std::vector<uint32_t> Pixels(const CountingCursor& cursor)
{
    const auto image = cursor.GetCursor();
    return image ? image->argb : std::vector<uint32_t>{};
}

TEST(RemoteCursorTest, AMoveAloneKeepsTheShapeAndTheSamePositionIsNoChange)
{
    CountingCursor cursor;
    cursor.Received_Cursor(Move(10, 20));
    cursor.Received_Cursor(Move(10, 20));
    EXPECT_EQ(cursor.moves, 1);
    EXPECT_EQ(cursor.shapes, 0);
    EXPECT_FALSE(cursor.GetCursor());
    EXPECT_EQ(cursor.GetImageRect(cursor.GetCursorInfo()), CRect());

    cursor.Received_Cursor(Monochrome(2, 0, 0));
    const auto shape = cursor.GetCursorInfo();
    cursor.Received_Cursor(Move(11, 20));
    EXPECT_EQ(cursor.GetCursorInfo(), shape);
    EXPECT_EQ(cursor.shapes, 1);
    EXPECT_EQ(cursor.moves, 3);
    EXPECT_EQ(cursor.GetPartnerPosition().x, 11);
}

TEST(RemoteCursorTest, MonochromeCursorsHoldTwoMasksOfHalfTheHeight)
{
    CountingCursor cursor;
    cursor.Received_Cursor(Monochrome(32, 0, 0));
    ASSERT_TRUE(cursor.GetCursor());
    EXPECT_EQ(cursor.GetCursor()->height, 32u);
    EXPECT_EQ(cursor.GetCursor()->width, 8u);

    // Per pixel: AND bit, XOR bit → colour. Bits 7..4 of each row's byte.
    cursor.Received_Cursor(Monochrome(1, 0b0101'0000, 0b0011'0000));
    EXPECT_EQ(Pixels(cursor), (std::vector<uint32_t>{0xFF000000, 0xFFFFFFFF, 0, 0xFF000000, 0xFF000000,
                                                     0xFF000000, 0xFF000000, 0xFF000000}));
}

TEST(RemoteCursorTest, ColourCursorsGoThroughTheMaskUnlessAPixelCarriesAlpha)
{
    CountingCursor cursor;
    // Bottom row: red, black; top row: green, blue. AND bit 1 on the first pixel of each row.
    cursor.Received_Cursor(Color({0x00FF0000, 0x00000000, 0x0000FF00, 0x000000FF}, 0x80));
    EXPECT_EQ(Pixels(cursor), (std::vector<uint32_t>{0xFFFF00FF, 0xFF0000FF, 0xFF00FFFF, 0xFF000000}));
    EXPECT_FALSE(cursor.GetCursorInfo()->bitmaps.usesAlpha);

    cursor.Received_Cursor(Color({0x00FF0000, 0x00000000, 0x0000FF00, 0x800000FF}, 0x80));
    EXPECT_TRUE(cursor.GetCursorInfo()->bitmaps.usesAlpha);
    EXPECT_EQ(Pixels(cursor), (std::vector<uint32_t>{0x0000FF00, 0x800000FF, 0x00FF0000, 0x00000000}));
}

TEST(RemoteCursorTest, TheImageSitsAtTheScaledPositionOnTheShownMonitorLessTheHotSpot)
{
    CountingCursor cursor;
    cursor.SetMonitorOffset(CPoint(1920, 0));
    cursor.SetScale(2);
    auto command = Monochrome(4, 0, 0);
    command->SetParamU32(RemoteCursor::kParamPositionX, 2000);
    command->SetParamU32(RemoteCursor::kParamPositionY, 100);
    command->SetParamU32(RemoteCursor::kParamHotSpotX, 3);
    command->SetParamU32(RemoteCursor::kParamHotSpotY, 4);
    cursor.Received_Cursor(command);
    EXPECT_EQ(cursor.GetImageRect(cursor.GetCursorInfo()), CRect(157, 196, 165, 200));
    EXPECT_EQ(cursor.GetPartnerPosition().x, 2000);
    EXPECT_EQ(cursor.GetPosition().x, 157.f);
    EXPECT_EQ(cursor.GetCursor()->hotSpot.y, 4.f);
}

TEST(RemoteCursorTest, BadHeadersKeepTheOldCursor)
{
    struct Case {
        const char* name;
        int32_t width, height;
        uint16_t bitCount;
        uint32_t sizeImage;
    };
    for (const Case& c : {Case{"height 0", 8, 0, 1, 16}, Case{"width 0", 0, 4, 1, 16},
                          Case{"too wide", 257, 4, 1, 0}, Case{"too high", 8, 514, 1, 0},
                          Case{"negative width", -8, 4, 1, 0}, Case{"no bits per pixel, no size", 8, 4, 0, 0},
                          Case{"rows shorter than the pixels", 64, 4, 1, 4}}) {
        CountingCursor cursor;
        cursor.Received_Cursor(Monochrome(2, 0xFF, 0));
        const auto before = cursor.GetCursor();
        auto command = Monochrome(2, 0, 0);
        Put(*command, RemoteCursor::kParamMaskHeader, Header(48, c.width, c.height, c.bitCount, c.sizeImage));
        command->SetParamU32(RemoteCursor::kParamHotSpotX, 1);
        cursor.Received_Cursor(command);
        EXPECT_EQ(cursor.GetCursor(), before) << c.name;
        EXPECT_EQ(cursor.GetCursorInfo()->hotSpot, CPoint()) << c.name;
    }

    // A colour header that disagrees with the mask, or is not 32 bits per pixel.
    for (const auto& header : {Header(52, 3, 2, 32, 24), Header(52, 2, 3, 32, 24), Header(52, 2, 2, 24, 0)}) {
        CountingCursor cursor;
        cursor.Received_Cursor(Monochrome(2, 0xFF, 0));
        const auto before = cursor.GetCursor();
        auto command = Color({1, 2, 3, 4});
        Put(*command, RemoteCursor::kParamColorHeader, header);
        cursor.Received_Cursor(command);
        EXPECT_EQ(cursor.GetCursor(), before);
    }
}

TEST(RemoteCursorTest, SizesAndRowsComeFromTheHeadersAsSent)
{
    CountingCursor cursor;
    // No image size: 32-bit aligned rows; a long header is cut to 48 bytes.
    auto command = Monochrome(2, 0b1000'0000, 0);
    Put(*command, RemoteCursor::kParamMaskHeader, Header(200, 8, 4, 1, 0));
    cursor.Received_Cursor(command);
    ASSERT_TRUE(cursor.GetCursor());
    EXPECT_EQ(cursor.GetCursor()->argb[0], 0xFFFFFFFFu);

    // A negative height stores the top row first.
    command = Monochrome(2, 0b1000'0000, 0);
    std::vector<uint8_t> bits(16, 0);
    bits[0] = 0x80;
    Put(*command, RemoteCursor::kParamMaskBits, bits);
    Put(*command, RemoteCursor::kParamMaskHeader, Header(48, 8, -4, 1, 0));
    cursor.Received_Cursor(command);
    EXPECT_EQ(cursor.GetCursor()->argb[0], 0xFFFFFFFFu);
    EXPECT_EQ(cursor.GetCursor()->argb[8], 0xFF000000u);

    // Rows beyond the received bits stay transparent.
    command = Color({0x00FF0000, 0x00FF0000, 0x00FF0000, 0x00FF0000});
    Put(*command, RemoteCursor::kParamColorBits, {0x11, 0x22, 0x33, 0, 0x11, 0x22, 0x33, 0});
    cursor.Received_Cursor(command);
    EXPECT_EQ(Pixels(cursor), (std::vector<uint32_t>{0, 0, 0xFF332211, 0xFF332211}));
}

TEST(RemoteCursorTest, CommandsHeldAsOneKeepTheShapeAndTheLastValues)
{
    auto shape = Monochrome(2, 0xFF, 0);
    shape->SetParamU8(RemoteCursor::kParamCursorFlag, 7);
    auto hotSpot = Move(5, 6);
    hotSpot->SetParamU32(RemoteCursor::kParamHotSpotY, 1);
    auto merged = RemoteCursor::MergeCommands(*RemoteCursor::MergeCommands(*shape, *hotSpot), *Move(40, 50));

    CountingCursor one, each;
    one.Received_Cursor(merged);
    for (const auto& command : {shape, hotSpot, Move(40, 50)})
        each.Received_Cursor(command);
    ASSERT_TRUE(one.GetCursor());
    EXPECT_EQ(one.GetCursor()->argb, each.GetCursor()->argb);
    EXPECT_EQ(one.GetCursorInfo()->hotSpot, each.GetCursorInfo()->hotSpot);
    EXPECT_EQ(one.GetPartnerPosition(), CPoint(40, 50));
    EXPECT_EQ(one.GetCursorFlag(), 7);

    // A later shape replaces all before it.
    merged = RemoteCursor::MergeCommands(*merged, *Color({1, 2, 3, 4}));
    one.Received_Cursor(merged);
    EXPECT_EQ(one.GetCursor()->argb, (std::vector<uint32_t>{0xFF000003, 0xFF000004, 0xFF000001, 0xFF000002}));
    EXPECT_EQ(one.GetCursorInfo()->hotSpot, CPoint());
}

TEST(CursorCommandEncoderTest, TheEncodedShapeReadsBackAsTheImage)
{
    rdgui::RemoteCursorImage image;
    image.width = 3;
    image.height = 2;
    image.hotSpot = NSPoint{2, 1};
    image.argb = {0xFF102030, 0x80FFFFFF, 0x00000000, 0x00123456, 0xFF000000, 0x01020304};
    const auto command = rdgui::CursorCommandEncoder::EncodeShape(image, CPoint(300, 400));
    ASSERT_TRUE(command);
    EXPECT_EQ(command->GetType(), 12);

    CountingCursor cursor;
    cursor.Received_Cursor(BCommand::FromBufferShared(command->Serialize()));
    ASSERT_TRUE(cursor.GetCursor());
    // Fully transparent pixels read back as 0.
    EXPECT_EQ(cursor.GetCursor()->argb,
              (std::vector<uint32_t>{0xFF102030, 0x80FFFFFF, 0, 0, 0xFF000000, 0x01020304}));
    EXPECT_EQ(cursor.GetCursorInfo()->hotSpot, CPoint(2, 1));
    EXPECT_EQ(cursor.GetPartnerPosition(), CPoint(300, 400));

    // Opaque pixels with fully transparent ones between them.
    image.argb = {0xFF102030, 0, 0, 0, 0xFF000000, 0};
    cursor.Received_Cursor(rdgui::CursorCommandEncoder::EncodeShape(image, CPoint()));
    EXPECT_EQ(cursor.GetCursor()->argb, image.argb);

    image.width = 257;
    image.argb.resize(257 * 2);
    EXPECT_FALSE(rdgui::CursorCommandEncoder::EncodeShape(image, CPoint()));
    EXPECT_FALSE(rdgui::CursorCommandEncoder::EncodeShape(rdgui::RemoteCursorImage{}, CPoint()));
}

TEST(CursorCommandEncoderTest, ALocalCursorGoesWithItsShapeOnlyWhenItsSerialChanges)
{
    using Encoder = rdgui::CursorCommandEncoder;
    rdplatform::CursorPicture picture;
    picture.width = picture.height = 1;
    picture.argb = {0xFF00FF00};
    picture.x = 12;
    picture.y = 34;
    Encoder::SentState sent;
    const auto first = Encoder::EncodePicture(picture, sent);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->HasParam(RemoteCursor::kParamMaskBits)) << "the first read, serial 0 included";
    EXPECT_FALSE(Encoder::EncodePicture(picture, sent)) << "nothing changed";
    picture.y = 35;
    const auto moved = Encoder::EncodePicture(picture, sent);
    ASSERT_TRUE(moved);
    EXPECT_FALSE(moved->HasParam(RemoteCursor::kParamMaskBits));
    EXPECT_EQ(moved->GetParamU32(RemoteCursor::kParamPositionY).value, 35u);

    // A shape too large to send goes as a move, and is not tried again.
    picture.serial = 6;
    picture.width = 300;
    picture.argb.assign(300, 0xFF000000);
    const auto large = Encoder::EncodePicture(picture, sent);
    ASSERT_TRUE(large);
    EXPECT_FALSE(large->HasParam(RemoteCursor::kParamMaskBits));
    EXPECT_FALSE(Encoder::EncodePicture(picture, sent));
    // Back to the shape the partner still shows (its serial again): it goes once more.
    picture.serial = 0;
    picture.width = 1;
    picture.argb = {0xFF00FF00};
    const auto back = Encoder::EncodePicture(picture, sent);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->HasParam(RemoteCursor::kParamMaskBits));
}

// A hot spot beyond the image's right or bottom edge makes a pointer the X server refuses (BadMatch
// of the Render extension's CreateCursor), so the view would keep a wrong pointer.
TEST(RemoteCursorTest, AHotSpotOutsideTheImageIsNotTaken)
{
    rdgui::RemoteCursorImage image;
    image.width = 3;
    image.height = 2;
    image.argb.assign(6, 0xFF000000);
    for (const auto& [x, y] : {std::pair<uint32_t, uint32_t>{1000, 1000}, {4, 0}, {0, 3}}) {
        CountingCursor cursor;
        const auto command = rdgui::CursorCommandEncoder::EncodeShape(image, CPoint(10, 10));
        ASSERT_TRUE(command);
        command->SetParamU32(RemoteCursor::kParamHotSpotX, x);
        command->SetParamU32(RemoteCursor::kParamHotSpotY, y);
        cursor.Received_Cursor(command);
        if (const auto shown = cursor.GetCursorInfo()) {
            EXPECT_TRUE(shown->hotSpot.x <= 3 && shown->hotSpot.y <= 2)
                << "hot spot " << shown->hotSpot.x << "," << shown->hotSpot.y << " from " << x << "," << y;
        }
        // A later command that changes only the hot spot goes the same way.
        cursor.Received_Cursor(rdgui::CursorCommandEncoder::EncodeShape(image, CPoint(10, 10)));
        const auto hotSpotOnly = Move(10, 10);
        hotSpotOnly->SetParamU32(RemoteCursor::kParamHotSpotX, x);
        hotSpotOnly->SetParamU32(RemoteCursor::kParamHotSpotY, y);
        cursor.Received_Cursor(hotSpotOnly);
        if (const auto shown = cursor.GetCursorInfo()) {
            EXPECT_TRUE(shown->hotSpot.x <= 3 && shown->hotSpot.y <= 2)
                << "hot spot only: " << shown->hotSpot.x << "," << shown->hotSpot.y;
        }
    }
}

} // namespace
