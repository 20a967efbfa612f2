// The tile-array decoder: tile lists and the grid, hand-built updates of every tile encoding
// decoded to the expected pixels, the tile cache, the video region, and a partner's grid, indexes
// and rectangles that must not make the decoder write outside the tiles that lie in the bitmap.
#include "screen/CTileArrayDecoder.h"

#include "core/BCommand.h"
#include "screen/PatchJpegFrameHeader.h"
#include "support/JpegTestImages.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/Vp8TestFrames.h"
#include "support/PixelBitmaps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ctilearraydecodertest {
namespace {

using rdhelper::BCommand;
using rdshared::CBitmapBuffer;
using rdshared::CTileArray;
using rdshared::CTileArrayDecoder;
using Bytes = std::vector<uint8_t>;

// Decoded pixels in these tests come out with a top byte of 0xFF. This filler has 0x11 there, so a
// pixel that still equals kOld was not drawn, whatever colour the tile carried.
constexpr uint32_t kOld = 0x11111111;

std::shared_ptr<CBitmapBuffer> Bitmap(uint32_t width, uint32_t height, uint32_t fill = kOld)
{
    return rdtest::FilledBitmap32(width, height, fill);
}

uint32_t Pixel(const CBitmapBuffer& bitmap, int32_t x, int32_t y) { return rdtest::Pixel32(bitmap, x, y); }

// Each call gets its own tile cache and JPEG header cache, so nothing stored by one decoder can
// turn up in another. Create gives null for a grid that IsValidGrid refuses, which is why callers
// assert on the result before they use it.
std::shared_ptr<CTileArrayDecoder> Decoder(int32_t tileSize, int32_t width, int32_t height, int32_t depth = 32)
{
    return CTileArrayDecoder::Create(tileSize, width, height, depth, std::make_shared<rdshared::CTileCache>(),
                                     std::make_shared<rdshared::JpegHeaderCache>());
}

void SetBytes(BCommand& command, uint8_t id, const Bytes& bytes)
{
    command.SetParam(id, bytes.data(), int32_t(bytes.size()));
}

// A command of the encoding with the tile list of parameters 25 and 27 as given.
BCommand Update(uint8_t encoding, uint16_t first, const Bytes& mask = {})
{
    BCommand command(2);
    command.SetParamU8(0, encoding);
    // Parameter 25 is the index of the first tile, written as 16 bits; ReadTileList takes a value
    // of another size as no list at all.
    command.SetParamU16(25, first);
    // Without parameter 27 the list is the first tile alone. In a mask, lowest bit first, bit k
    // stands for tile first + 1 + k: first 5 with mask 0x81 has bits 0 and 7 set and gives 5, 6
    // and 13.
    if (!mask.empty())
        SetBytes(command, 27, mask);
    return command;
}

// Kind-1 chunks holding the payloads.
Bytes Chunks(const std::vector<Bytes>& payloads)
{
    Bytes out;
    for (const Bytes& p : payloads) {
        // A chunk is the kind byte, a length of two bytes with the low byte first, then the
        // payload. An empty payload still gets its three header bytes, so it uses up one tile's or
        // strip's chunk. The length field holds at most 65535.
        out.insert(out.end(), {1, uint8_t(p.size()), uint8_t(p.size() >> 8)});
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Byte units of the marker code with marker 15, every byte on its own.
Bytes Marker15(const Bytes& raw)
{
    Bytes out;
    for (const uint8_t b : raw) {
        // In this code 15 starts a run of marker, value, count. A plain byte 15 therefore has to
        // go out as a run of one, 15 15 1, or the decoder would take the two bytes after it for a
        // value and a count.
        if (b == 15)
            out.insert(out.end(), {15, 15, 1});
        else
            out.push_back(b);
    }
    return out;
}

// The encoding in parameter 0 picks the decoder method, as a caller of the class would do.
// Encodings 13, 15 and 19 are not routed here: the tests call their methods directly. FAIL returns
// from the enclosing function without a value, so this helper has to stay void.
void Dispatch(CTileArrayDecoder& decoder, const BCommand& command, const std::shared_ptr<CBitmapBuffer>& bitmap,
              CRect& update)
{
    switch (command.GetParamU8(0).value) {
    case 10:
        return decoder.DecodeSolidTiles(command, bitmap, update);
    case 11:
        return decoder.DecodeTwoColorTiles(command, bitmap, update);
    case 12:
        return decoder.DecodePaletteTiles(command, bitmap, update);
    case 16:
        return decoder.RestoreTilesFromCache(command, bitmap, update);
    case 20:
        return decoder.DecodePlanarTiles(command, bitmap, update);
    default:
        FAIL() << "encoding";
    }
}

TEST(CTileArray, TileListsReadAndWriteAsTheBitMaskSays)
{
    const auto decoder = Decoder(4, 16, 16);
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->ReadTileList(Update(10, 5, {0x81})), (std::vector<unsigned short>{5, 6, 13}));

    BCommand written(2);
    CTileArray::WriteTileList(written, std::vector<unsigned short>{5, 6, 13});
    // The lowest index goes into parameter 25 and the others become bits counted from the one
    // after it. Tile 13 is bit 13 - 5 - 1 = 7, so one mask byte holds the whole list.
    EXPECT_EQ(written.GetParamU16(25).value, 5);
    const auto mask = written.GetParam(27);
    ASSERT_EQ(mask.length, 1u);
    EXPECT_EQ(mask.data[0], 0x81);
    BCommand one(2);
    CTileArray::WriteTileList(one, std::vector<unsigned short>{9});
    // A list of one tile is written with no mask, and the reader turns it back into that one tile.
    EXPECT_EQ(one.GetParam(27).length, 0u);
    EXPECT_EQ(decoder->ReadTileList(one), (std::vector<unsigned short>{9}));

    // A first index of the wrong size is no list; a tile beyond the grid drops the whole list.
    rdtest::LogCapture log{0};
    BCommand wrong(2);
    wrong.SetParamU8(25, 1);
    EXPECT_TRUE(decoder->ReadTileList(wrong).empty());
    // Bit 1 of the mask names tile 14 + 2 = 16, one past the last index 15. Tile 14 is inside the
    // grid but goes with the rest, because the list is refused as a whole.
    EXPECT_TRUE(decoder->ReadTileList(Update(10, 14, {0x02})).empty());
    EXPECT_TRUE(decoder->ReadTileList(Update(10, 16)).empty());
    // The two lists that reach past the grid log this line. The first index of the wrong size is
    // turned away without it.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "beyond the 16 tiles"), 2);
}

TEST(CTileArray, AMaskLongerThanTheIndexesNeedNamesEveryTileOnce)
{
    // The largest grid: 65536 one-pixel tiles.
    const auto decoder = Decoder(1, 256, 256);
    ASSERT_TRUE(decoder);
    ASSERT_EQ(decoder->GetTileCount(), 65536u);
    for (const uint16_t first : {uint16_t(0), uint16_t(100)}) {
        // With every index named, the 65535 tiles after the first need 65535 bits. 9000 bytes hold
        // 72000, so a reader that followed each bit would come back to tiles it had already
        // listed. The list has to stop at the tile count.
        const auto list = decoder->ReadTileList(Update(10, first, Bytes(9000, 0xFF)));
        ASSERT_EQ(list.size(), 65536u) << first;
        std::vector<bool> seen(65536);
        for (const unsigned short index : list) {
            EXPECT_FALSE(seen[index]) << index;
            seen[index] = true;
        }
        // The indexes after 65535 wrap round to 0.
        EXPECT_EQ(list.back(), first == 0 ? 65535 : first - 1);
    }
}

TEST(CTileArray, RowChangedFollowsTheRowOfTheFirstTile)
{
    const auto decoder = Decoder(4, 16, 16);
    // Before a list has been read there is no earlier row to compare with, and the flag starts as
    // true. Tile 1 below then still counts as a change, although it lies in row 0.
    EXPECT_TRUE(decoder->HasRowChanged());
    struct Step {
        uint16_t first;
        bool changed;
    };
    // The steps share one decoder and depend on their order, since each is compared with the row
    // of the list before. With four tiles a row, tiles 1 and 3 are in row 0, 4 and 7 in row 1, and
    // 2 is back in row 0.
    for (const Step& step : {Step{1, true}, Step{3, false}, Step{4, true}, Step{7, false}, Step{2, true}}) {
        decoder->ReadTileList(Update(10, step.first));
        EXPECT_EQ(decoder->HasRowChanged(), step.changed) << step.first;
    }
    // An empty list changes nothing.
    BCommand none(2);
    decoder->ReadTileList(none);
    EXPECT_TRUE(decoder->HasRowChanged());
}

TEST(CTileArray, GridSizesAndClippedEdgeTiles)
{
    const auto decoder = Decoder(64, 1366, 768);
    ASSERT_TRUE(decoder);
    // 1366 / 64 is 21.3, so a 22nd column is needed, and its tiles are cut to 1366 - 1344 = 22
    // pixels. 768 / 64 is exactly 12, so the last row is full height. Indexes run from 0 to 263,
    // and 264 gives null.
    EXPECT_EQ(decoder->GetColumns(), 22);
    EXPECT_EQ(decoder->GetRows(), 12);
    EXPECT_EQ(decoder->GetTile(21)->GetRect(), CRect(1344, 0, 1366, 64));
    EXPECT_EQ(decoder->GetTile(22 * 12 - 1)->GetRect(), CRect(1344, 704, 1366, 768));
    EXPECT_EQ(decoder->GetTile(22 * 12), nullptr);

    struct Grid {
        int32_t tileSize, width, height;
        bool valid;
    };
    rdtest::LogCapture log{0};
    // A grid needs a tile size of 1 to 256, a positive width and height, and at most 65536 tiles,
    // the number a 16-bit index can name. 257 × 256 tiles of one pixel are 65792, too many, while
    // 65536 × 256 pixels in tiles of 256 are just 256. The last grid has 2^30 columns and rows,
    // whose product is 0 in 32-bit arithmetic, so the check must not be fooled by overflow.
    for (const Grid& g : {Grid{0, 10, 10, false}, Grid{257, 10, 10, false}, Grid{-4, 10, 10, false},
                          Grid{8, 0, 10, false}, Grid{8, 10, -1, false}, Grid{1, 256, 256, true},
                          Grid{1, 257, 256, false}, Grid{256, 65536, 256, true}, Grid{2, 0x7FFFFFFF, 0x7FFFFFFF, false}}) {
        EXPECT_EQ(CTileArray::IsValidGrid(g.tileSize, g.width, g.height), g.valid)
            << g.tileSize << " " << g.width << " " << g.height;
        if (!g.valid) {
            EXPECT_EQ(Decoder(g.tileSize, g.width, g.height), nullptr);
        }
    }
}

// One hand-built update: the grid, the command, and the pixels it must leave.
struct Case {
    std::string name;
    int32_t tileSize, width, height, depth;
    // A function rather than a finished command, so each case builds its command when it is run.
    std::function<BCommand()> command;
    // Asked for pixels inside the grid alone; the test itself expects kOld in the border around
    // it.
    std::function<uint32_t(int32_t x, int32_t y)> expected;
    // The rectangle expected back from an empty start. It is the bounding box of the tiles that
    // were handled, so it may take in tiles that were not listed, and also a tile whose chunk
    // turned out to draw nothing.
    CRect update;
};

// Rectangles are half open: left and top belong to them, right and bottom do not. Neighbouring
// tiles thus share an edge value but no pixel.
bool In(int32_t x, int32_t y, const CRect& r) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    // Tiles 5, 6 and 13 of a 4 × 4 grid of 4-pixel tiles.
    const CRect t5(4, 4, 8, 8), t6(8, 4, 12, 8), t13(4, 12, 8, 16);
    // Colour bytes come in the order blue, green, red, so 01 02 03 becomes 0xFF030201. The update
    // box from (4, 4) to (12, 16) also spans tiles 9, 10 and 14, and the pixel check shows that
    // those stay as they were.
    cases.push_back({"solid 32-bit tiles 5, 6, 13", 4, 16, 16, 32,
                     [] {
                         BCommand c = Update(10, 5, {0x81});
                         SetBytes(c, 28, {0x01, 0x02, 0x03});
                         return c;
                     },
                     [=](int32_t x, int32_t y) {
                         return In(x, y, t5) || In(x, y, t6) || In(x, y, t13) ? 0xFF030201u : kOld;
                     },
                     CRect(4, 4, 12, 16)});
    // At depth 32 a colour takes three bytes. With four the whole command is dropped, and the
    // update rectangle stays empty.
    cases.push_back({"solid with a 4-byte colour changes nothing", 4, 16, 16, 32,
                     [] {
                         BCommand c = Update(10, 5, {0x81});
                         SetBytes(c, 28, {0x01, 0x02, 0x03, 0x04});
                         return c;
                     },
                     [](int32_t, int32_t) { return kOld; }, CRect()});
    // The two bytes read low byte first are 0x7FE0, five bits each for red, green and blue. A
    // component is widened by three zero bits at the bottom, so 31 becomes 0xF8 and not 0xFF.
    cases.push_back({"solid 16-bit", 4, 8, 4, 16,
                     [] {
                         BCommand c = Update(10, 1);
                         SetBytes(c, 28, {0xE0, 0x7F}); // red 31, green 31, blue 0
                         return c;
                     },
                     [](int32_t x, int32_t) { return x >= 4 ? 0xFFF8F800u : kOld; }, CRect(4, 0, 8, 4)});
    // 00 00 00 FF FF FF: colour A black, colour B black + FFFFFF; a 3 × 3 tile takes 2 mask bytes.
    cases.push_back({"two colours 00 00 00 FF FF FF", 3, 6, 3, 32,
                     [] {
                         BCommand c = Update(11, 1);
                         SetBytes(c, 28, {0, 0, 0, 0xFF, 0xFF, 0xFF});
                         SetBytes(c, 29, Chunks({{0x55, 0x01}}));
                         return c;
                     },
                     [](int32_t x, int32_t y) {
                         if (x < 3)
                             return kOld;
                         const int32_t bit = y * 3 + (x - 3);
                         return bit % 2 == 0 ? 0xFF000000u : 0xFFFFFFFFu;
                     },
                     CRect(3, 0, 6, 3)});
    // 0x001F is blue, and adding 0x7C00 gives 0x7C1F, blue and red. Mask 0x09 has bits 0 and 3
    // set, so the pixels on that diagonal take the first colour. The second tile's empty chunk
    // draws nothing, yet the update box still includes that tile.
    cases.push_back({"two colours 16-bit, a mask too short for the second tile", 2, 4, 2, 16,
                     [] {
                         BCommand c = Update(11, 0, {0x01});
                         SetBytes(c, 28, {0x1F, 0x00, 0x00, 0x7C}); // blue, then blue + red
                         SetBytes(c, 29, Chunks({{0x09}, {}}));
                         return c;
                     },
                     [](int32_t x, int32_t y) {
                         if (x >= 2)
                             return kOld; // an empty mask draws nothing
                         return (y * 2 + x == 0 || y * 2 + x == 3) ? 0xFF0000F8u : 0xFFF800F8u;
                     },
                     CRect(0, 0, 4, 2)});
    // Tiles 7, 8 and 10 of the second row of 2-pixel tiles: strips 7-8 and 10, a chunk each.
    cases.push_back({"palette strips 7-8 and 10", 2, 12, 4, 32,
                     [] {
                         BCommand c = Update(12, 7, {0x05});
                         SetBytes(c, 28, {0x10, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x00});
                         // Strip 4 × 2: index 1 five times (the run goes on into the next row), 2, 2, 0.
                         SetBytes(c, 29, Chunks({{0x81, 5, 2, 2, 0}, {0x82, 4}}));
                         return c;
                     },
                     [](int32_t x, int32_t y) {
                         const uint32_t p0 = 0xFF000010, p1 = 0xFF000020, p2 = 0xFF001020;
                         if (In(x, y, CRect(2, 2, 6, 4))) {
                             const int32_t k = (y - 2) * 4 + (x - 2);
                             return k < 5 ? p1 : k < 7 ? p2 : p0;
                         }
                         return In(x, y, CRect(8, 2, 10, 4)) ? p2 : kOld;
                     },
                     CRect(2, 2, 10, 4)});
    // With more than 128 colours an index may need its top bit, so that bit can no longer announce
    // a run. Here 255 is the marker: 129 stands for itself, and 255 5 3 is index 5 three times,
    // four pixels in all. Every entry after the first adds 1 to blue, so entry k has blue k and
    // 129 shows as 0x81.
    cases.push_back({"palette of 130 colours takes the marker code", 2, 2, 2, 32,
                     [] {
                         BCommand c = Update(12, 0);
                         Bytes palette(130 * 3, 0);
                         for (size_t k = 1; k < 130; ++k)
                             palette[k * 3] = 1;
                         SetBytes(c, 28, palette);
                         SetBytes(c, 29, Chunks({{129, 255, 5, 3}}));
                         return c;
                     },
                     [](int32_t x, int32_t y) { return x == 0 && y == 0 ? 0xFF000081u : 0xFF000005u; },
                     CRect(0, 0, 2, 2)});
    // Entry 0 is 0x7C00 and entry 1 is 0x7C00 + 0x001F = 0x7C1F. The indexes 0, 1 and a run of two
    // more 1s make up the four pixels.
    cases.push_back({"palette 16-bit, entries added as 16-bit values", 2, 2, 2, 16,
                     [] {
                         BCommand c = Update(12, 0);
                         SetBytes(c, 28, {0x00, 0x7C, 0x1F, 0x00}); // red, then red + blue
                         SetBytes(c, 29, Chunks({{0, 1, 0x81, 2}}));
                         return c;
                     },
                     [](int32_t x, int32_t y) { return x == 0 && y == 0 ? 0xFFF80000u : 0xFFF800F8u; },
                     CRect(0, 0, 2, 2)});
    // Three entries allow indexes 0 to 2. The first pixel gets entry 1, which is 1 2 3 plus 1 0 0,
    // or 0xFF030202. Index 3 then stops the strip, so the two zeros after it are not drawn
    // although they would be valid, and the update box still covers the whole tile.
    cases.push_back({"palette index beyond the palette ends the strip", 2, 2, 2, 32,
                     [] {
                         BCommand c = Update(12, 0);
                         SetBytes(c, 28, {1, 2, 3, 1, 0, 0, 1, 0, 0});
                         SetBytes(c, 29, Chunks({{1, 3, 0, 0}}));
                         return c;
                     },
                     [](int32_t x, int32_t y) { return x == 0 && y == 0 ? 0xFF030202u : kOld; }, CRect(0, 0, 2, 2)});
    // A 5-pixel tile: planes of 3 bytes a row; the fifth pixel's nibbles take the third bytes,
    // high nibbles in the high halves (planes 0-2), low nibbles in the low halves (planes 3-5).
    // The second tile's chunk is one run of zeros over all its 18 bytes.
    cases.push_back({"planar 32-bit, a 5-pixel tile and a second tile", 5, 10, 1, 32,
                     [] {
                         BCommand c = Update(20, 0, {0x01});
                         const Bytes planes = {0x12, 0x34, 0x50, 0x67, 0x89, 0xA0, 0xBC, 0xDE, 0xF0,
                                               0xAB, 0xCD, 0x0E, 0x12, 0x34, 0x05, 0x67, 0x89, 0x00};
                         SetBytes(c, 29, Chunks({Marker15(planes), {15, 0, 18}}));
                         return c;
                     },
                     [](int32_t x, int32_t) {
                         const uint32_t blue[] = {0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
                         const uint32_t green[] = {0x61, 0x72, 0x83, 0x94, 0xA5};
                         const uint32_t red[] = {0xB6, 0xC7, 0xD8, 0xE9, 0xF0};
                         if (x >= 5)
                             return 0xFF000000u;
                         return 0xFF000000u | red[x] << 16 | green[x] << 8 | blue[x];
                     },
                     CRect(0, 0, 10, 1)});
    // Six planes of three bytes need 18 bytes, and the run gives 17. The tile is left whole rather
    // than drawn from incomplete planes, though it still counts in the update box.
    cases.push_back({"planar 32-bit, a chunk that ends early leaves the tile", 5, 5, 1, 32,
                     [] {
                         BCommand c = Update(20, 0);
                         SetBytes(c, 29, Chunks({{15, 0, 17}}));
                         return c;
                     },
                     [](int32_t, int32_t) { return kOld; }, CRect(0, 0, 5, 1)});
    // At depth 16 the pixels are not split into nibble planes. The chunk holds whole values, low
    // byte first: 0x7C00 is red and 0x001F is blue.
    cases.push_back({"planar 16-bit", 2, 2, 1, 16,
                     [] {
                         BCommand c = Update(20, 0);
                         SetBytes(c, 29, Chunks({{0x00, 0x7C, 0x1F, 0x00}}));
                         return c;
                     },
                     [](int32_t x, int32_t) { return x == 0 ? 0xFFF80000u : 0xFF0000F8u; }, CRect(0, 0, 2, 1)});
    // A 2 × 2 tile has planes of one byte a row, so 6 × 2 = 12 bytes fill tile 0. Tiles 1 and 2
    // are listed but have no chunk, and unlike a tile with an empty chunk they do not enter the
    // update box.
    cases.push_back({"chunks run out: the later tiles keep their pixels", 2, 6, 2, 32,
                     [] {
                         BCommand c = Update(20, 0, {0x03});
                         SetBytes(c, 29, Chunks({{15, 0, 12}}));
                         return c;
                     },
                     [](int32_t x, int32_t) { return x < 2 ? 0xFF000000u : kOld; }, CRect(0, 0, 2, 2)});
    return cases;
}

TEST(CTileArrayDecoder, HandBuiltUpdatesDecodeToTheExpectedPixels)
{
    rdtest::LogCapture quiet{1000};
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const auto decoder = Decoder(c.tileSize, c.width, c.height, c.depth);
        ASSERT_TRUE(decoder);
        // A column and a row more than the screen, which no tile may touch.
        const auto bitmap = Bitmap(uint32_t(c.width) + 1, uint32_t(c.height) + 1);
        CRect update;
        // The rectangle goes in empty, so what comes back is due to this one command.
        Dispatch(*decoder, c.command(), bitmap, update);
        EXPECT_EQ(update, c.update);
        for (int32_t y = 0; y <= c.height; ++y)
            for (int32_t x = 0; x <= c.width; ++x) {
                const uint32_t want = x < c.width && y < c.height ? c.expected(x, y) : kOld;
                // An assertion rather than an expectation: the first wrong pixel ends the test,
                // instead of one failure being printed for each pixel of a bad tile. The trace set
                // above tells which case it was.
                ASSERT_EQ(Pixel(*bitmap, x, y), want) << std::hex << "at " << std::dec << x << "," << y;
            }
    }
}

TEST(CTileArrayDecoder, UpdatesDoNotReachOutsideASmallerBitmapOrIntoAnotherDepth)
{
    rdtest::LogCapture log{0};
    const auto decoder = Decoder(4, 16, 16);
    // The screen bitmap ends inside tile 5 and before tile 13.
    const auto bitmap = Bitmap(6, 10);
    CRect update;
    // Bits 3 and 4 of the first byte are tiles 4 and 5, and bit 4 of the second byte is bit 12,
    // tile 13.
    BCommand solid = Update(10, 0, {0x18, 0x10}); // tiles 0, 4, 5 and 13
    SetBytes(solid, 28, {1, 2, 3});
    decoder->DecodeSolidTiles(solid, bitmap, update);
    // Tiles 0 and 4 fit into the 6 × 10 bitmap. Tile 5 would need x up to 8 and is skipped as a
    // whole, not clipped, so even its pixel (4, 4), which lies in the bitmap, keeps the old value.
    EXPECT_EQ(update, CRect(0, 0, 4, 8));
    EXPECT_EQ(Pixel(*bitmap, 3, 7), 0xFF030201u);
    EXPECT_EQ(Pixel(*bitmap, 4, 4), kOld);

    const auto sixteen = std::make_shared<CBitmapBuffer>(16, 16, 16);
    // The decoder was made for depth 32 and refuses a bitmap of 16 bits a pixel. A null bitmap
    // takes the same path and is reported as 0 bits.
    decoder->DecodeSolidTiles(solid, sixteen, update);
    decoder->DecodeSolidTiles(solid, nullptr, update);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "invalid buffer bpp = 16"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "invalid buffer bpp = 0"), 1);
}

TEST(CTileArrayDecoder, CacheStoresAndRestoresTilesWithMatchingKeys)
{
    rdtest::LogCapture log{0};
    const auto decoder = Decoder(2, 4, 2);
    const auto bitmap = Bitmap(4, 2);
    BCommand solid = Update(10, 0, {0x01});
    SetBytes(solid, 28, {9, 9, 9});
    CRect update;
    decoder->DecodeSolidTiles(solid, bitmap, update);

    // Two tiles and one key: logged, nothing stored.
    BCommand badStore = Update(15, 0, {0x01});
    // Parameter 30 holds one key of four bytes for each listed tile. Four bytes for two tiles do
    // not match, and the command is refused before any tile is stored.
    SetBytes(badStore, 30, {1, 0, 0, 0});
    decoder->StoreTilesInCache(badStore, bitmap);
    EXPECT_EQ(decoder->GetTileCache()->GetEntryCount(), 0u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "StoreTilesInCache tiles don't match"), 1);

    BCommand store = Update(15, 0, {0x01});
    SetBytes(store, 30, {1, 0, 0, 0, 2, 0, 0, 0});
    decoder->StoreTilesInCache(store, bitmap);
    EXPECT_EQ(decoder->GetTileCache()->GetEntryCount(), 2u);

    const auto other = Bitmap(4, 2);
    BCommand badRestore = Update(16, 0, {0x01});
    // Three keys for two tiles. The first two are known to the cache, yet neither tile is
    // restored, because the counts are compared first.
    SetBytes(badRestore, 30, {2, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0});
    // The solid update above has grown this rectangle, so it is emptied to show that the refused
    // restore adds nothing.
    update = CRect();
    decoder->RestoreTilesFromCache(badRestore, other, update);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "RestoreTilesFromCache tiles don't match"), 1);
    EXPECT_EQ(update, CRect());

    // Tile 1 restored under tile 0's key.
    BCommand restore = Update(16, 1);
    SetBytes(restore, 30, {1, 0, 0, 0});
    // An entry is found by its key alone, not by the place it came from, so pixels stored from
    // tile 0 can be drawn at tile 1. The target is a fresh bitmap, which shows that they come from
    // the cache.
    decoder->RestoreTilesFromCache(restore, other, update);
    EXPECT_EQ(update, CRect(2, 0, 4, 2));
    EXPECT_EQ(Pixel(*other, 3, 1), 0xFF090909u);
    EXPECT_EQ(Pixel(*other, 1, 1), kOld);
}

// One cache command may name every tile of a 65536-tile grid: its failures are logged a few tiles
// at a time, not one line each.
TEST(CTileArrayDecoder, ACacheCommandOverManyTilesLogsABoundedNumberOfLines)
{
    rdtest::LogCapture log{0};
    // 4096 one-pixel tiles, and a cache that may hold nothing.
    const auto decoder = CTileArrayDecoder::Create(
        1, 64, 64, 32,
        std::make_shared<rdshared::CTileCache>(std::make_shared<rdshared::CacheBudget>(rdshared::CacheBudget{0, 0})),
        std::make_shared<rdshared::JpegHeaderCache>());
    ASSERT_EQ(decoder->GetTileCount(), 4096u);
    const auto bitmap = Bitmap(64, 64);
    // Tile 0 and the 4095 after it.
    Bytes allTiles(511, 0xFF);
    allTiles.push_back(0x7F);
    Bytes keys;
    for (uint32_t k = 0; k < 4096; ++k)
        keys.insert(keys.end(), {uint8_t(k), uint8_t(k >> 8), 1, 0});

    BCommand store = Update(15, 0, allTiles);
    SetBytes(store, 30, keys);
    decoder->StoreTilesInCache(store, bitmap);
    BCommand restore = Update(16, 0, allTiles);
    SetBytes(restore, 30, keys);
    CRect update;
    decoder->RestoreTilesFromCache(restore, bitmap, update);
    // Every tile under video: each store also warns.
    CRect all(0, 0, 64, 64);
    BCommand status(2);
    status.SetParamU8(0, 19);
    status.SetParamU8(20, 1);
    status.SetParamU32(24, 1);
    // The video region is where the two displays' regions meet, so the status is sent once for
    // each value of the last argument. With just one of them no tile would count as covered.
    decoder->DecodeVideo(status, bitmap, all, true);
    decoder->DecodeVideo(status, bitmap, all, false);
    ASSERT_TRUE(decoder->IsCoveredByVideo(CRect(0, 0, 1, 1)));
    decoder->StoreTilesInCache(store, bitmap);

    const auto lines = log.Lines();
    const auto limit = int(CTileArrayDecoder::kMaxLoggedTileFailures);
    // Two store commands each log their first kMaxLoggedTileFailures refusals and then one summary
    // with the full count. The restore and the video warning happen in one command each, hence the
    // single limit below.
    EXPECT_EQ(rdtest::CountContaining(lines, "CTileCache::StoreTile: cache limit"), 2 * limit);
    EXPECT_EQ(rdtest::CountContaining(lines, "CTileCache::RestoreTile() crc not found!"), limit);
    EXPECT_EQ(rdtest::CountContaining(lines, "tried to cache video tile"), limit);
    EXPECT_EQ(rdtest::CountContaining(lines, "StoreTilesInCache: 4096 tiles not stored"), 2);
    EXPECT_EQ(rdtest::CountContaining(lines, "StoreTilesInCache: 4096 video tiles"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "RestoreTilesFromCache: 4096 tiles not restored"), 1);
    EXPECT_LT(lines.size(), 100u);
}

// Video statuses and data commands of encoding 19 over a 200 × 200 screen.
class TileArrayVideo : public testing::Test {
protected:
    static BCommand Status(uint8_t status, uint8_t codec = 19)
    {
        BCommand c(2);
        c.SetParamU8(0, codec);
        c.SetParamU8(20, status);
        c.SetParamBool(23, false);
        c.SetParamU32(24, 1);
        return c;
    }
    static BCommand Data(const std::vector<uint8_t>& frame, uint32_t sequence)
    {
        BCommand c(2);
        c.SetParamU8(0, 19);
        c.SetParam(29, frame.data(), int32_t(frame.size()));
        c.SetParamU32(21, sequence);
        c.SetParamU8(22, 0);
        return c;
    }

    // GoogleTest builds the fixture anew for each test, so each starts with no video state. Tiles
    // of 50 pixels give four columns, which puts tile 5 at (50, 50, 100, 100).
    std::shared_ptr<CTileArrayDecoder> decoder = Decoder(50, 200, 200);
    std::shared_ptr<CBitmapBuffer> bitmap = Bitmap(200, 200);
};

TEST_F(TileArrayVideo, StatusFourMakesNoDecoderAndDataBeforeAStatusIsRefused)
{
    rdtest::LogCapture log{0};
    CRect update(0, 0, 10, 10);
    decoder->DecodeVideo(Status(4), bitmap, update, true);
    EXPECT_EQ(decoder->GetVideoDecoder(), nullptr);
    // The status is recorded even though no decoder is made for it.
    EXPECT_EQ(decoder->GetVideoState(), 4);
    update = CRect();
    decoder->DecodeVideo(Data({1, 2, 3}, 0), bitmap, update, true);
    // The data command is refused with a log line, and the update rectangle stays as it was passed
    // in.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "received video data before video status"), 1);
    EXPECT_EQ(update, CRect());
    // Codec 14 has no decoder either.
    update = CRect(0, 0, 10, 10);
    decoder->DecodeVideo(Status(1, 14), bitmap, update, true);
    EXPECT_EQ(decoder->GetVideoDecoder(), nullptr);
}

TEST_F(TileArrayVideo, DataDecodesIntoTheMeetingOfBothRegionsAndCoveredTilesStay)
{
    CRect update(0, 0, 100, 100);
    decoder->DecodeVideo(Status(1), bitmap, update, true);
    ASSERT_NE(decoder->GetVideoDecoder(), nullptr);
    // With a status command the rectangle is input, the region of one display. This one overlaps
    // the first in (50, 50, 100, 100), and GetVideoRect reports that overlap.
    update = CRect(50, 50, 200, 200);
    decoder->DecodeVideo(Status(1), bitmap, update, false);
    EXPECT_EQ(decoder->GetVideoRect(), CRect(50, 50, 100, 100));
    EXPECT_EQ(decoder->GetVideoState(), 1);

    const auto frames = rdtest::EncodeVp8(200, 200, 1, 1, [](uint32_t, vpx_image_t& image) {
        // Plane 0 is luma at full size; planes 1 and 2 are chroma at half the width and height.
        // Rows are filled one by one because the stride may be larger than the visible width.
        for (uint32_t p = 0; p < 3; ++p) {
            const uint32_t h = p ? 100 : 200, w = p ? 100 : 200;
            for (uint32_t y = 0; y < h; ++y)
                std::memset(image.planes[p] + size_t(y) * image.stride[p], p ? 128 : 200, w);
        }
    });
    update = CRect(0, 0, 1, 1);
    decoder->DecodeVideo(Data(frames[0][0], 0), bitmap, update, true);
    // The decoded area replaces the rectangle passed in. Had it been joined to (0, 0, 1, 1), the
    // result would have started at (0, 0).
    EXPECT_EQ(update, CRect(50, 50, 100, 100));
    // The points are the first and last pixels inside the region and neighbours just beyond its
    // left, right and bottom edges. The frame covers the full 200 × 200, so the ones outside show
    // that drawing is limited to the overlap.
    for (const auto& [x, y, inside] : {std::tuple{50, 50, true}, std::tuple{99, 99, true}, std::tuple{49, 60, false},
                                      std::tuple{100, 60, false}, std::tuple{60, 100, false}}) {
        const uint32_t pixel = Pixel(*bitmap, x, y);
        if (inside) {
            // Grey luma 200 with neutral chroma is about (214, 214, 214).
            EXPECT_NEAR(int(pixel & 0xFF), 214, 4) << x << "," << y;
            EXPECT_EQ(pixel >> 24, 0xFFu);
        } else {
            EXPECT_EQ(pixel, kOld) << x << "," << y;
        }
    }

    // Tile 0 (0, 0, 50, 50) does not meet the video; tile 5 (50, 50, 100, 100) does, and a cache
    // restore leaves it and the update rectangle alone.
    EXPECT_FALSE(decoder->IsCoveredByVideo(decoder->GetTile(0)->GetRect()));
    EXPECT_TRUE(decoder->IsCoveredByVideo(decoder->GetTile(5)->GetRect()));
    // Opaque black is far from the grey of the video, so a tile wrongly restored over it would be
    // seen at (60, 60).
    const auto blank = Bitmap(200, 200, 0xFF000000);
    BCommand store = Update(15, 5);
    SetBytes(store, 30, {3, 0, 0, 0});
    decoder->StoreTilesInCache(store, blank);
    BCommand restore = Update(16, 5);
    SetBytes(restore, 30, {3, 0, 0, 0});
    update = CRect();
    decoder->RestoreTilesFromCache(restore, bitmap, update);
    EXPECT_EQ(update, CRect());
    EXPECT_NE(Pixel(*bitmap, 60, 60), 0xFF000000u);
    // Nor is a JPEG drawn over it.
    const auto jpeg = rdtest::EncodeJpeg(rdtest::SolidImage(50, 50, 0, 0, 0), 90, true);
    int32_t headerLength = 0;
    // PatchJpegFrameHeader takes a writable buffer, so it is run on a copy to learn the header's
    // length. The command then carries the untouched bytes: header in parameter 17, the rest in
    // parameter 29.
    std::vector<uint8_t> probe = jpeg;
    rdshared::PatchJpegFrameHeader(probe.data(), int32_t(probe.size()), nullptr, &headerLength);
    BCommand tile = Update(13, 5);
    tile.SetParam(17, jpeg.data(), headerLength);
    tile.SetParam(29, jpeg.data() + headerLength, int32_t(jpeg.size() - size_t(headerLength)));
    decoder->DecodeJpegTile(tile, bitmap, update);
    EXPECT_EQ(update, CRect());
    EXPECT_NE(Pixel(*bitmap, 60, 60) & 0xFFFFFF, 0u);

    // Status 4 of the current display ends the cover; data is then ignored.
    update = CRect(0, 0, 100, 100);
    decoder->DecodeVideo(Status(4), bitmap, update, true);
    EXPECT_FALSE(decoder->IsCoveredByVideo(decoder->GetTile(5)->GetRect()));
    update = CRect();
    // The sequence number follows the first frame's 0, so the data is in order and is left out
    // because of the status alone.
    decoder->DecodeVideo(Data(frames[0][0], 1), bitmap, update, true);
    EXPECT_EQ(update, CRect());
}

TEST(CTileArrayDecoder, JpegTileDecodesIntoTheFirstListedTile)
{
    const auto jpeg = rdtest::EncodeJpeg(rdtest::SolidImage(16, 16, 200, 100, 50), 90, true);
    int32_t headerLength = 0;
    std::vector<uint8_t> probe = jpeg;
    rdshared::PatchJpegFrameHeader(probe.data(), int32_t(probe.size()), nullptr, &headerLength);
    ASSERT_GT(headerLength, 0);

    const auto decoder = Decoder(16, 32, 16);
    const auto bitmap = Bitmap(32, 16);
    BCommand tile = Update(13, 0, {0x01}); // tiles 0 and 1: only the first is drawn
    tile.SetParam(17, jpeg.data(), headerLength);
    // Parameter 18 is the key of exactly the header bytes sent in parameter 17, computed the same
    // way as the header cache does it.
    tile.SetParamU32(18, rdshared::JpegHeaderCache::ComputeKey(jpeg.data(), uint32_t(headerLength)));
    tile.SetParam(29, jpeg.data() + headerLength, int32_t(jpeg.size() - size_t(headerLength)));
    CRect update;
    decoder->DecodeJpegTile(tile, bitmap, update);
    EXPECT_EQ(update, CRect(0, 0, 16, 16));
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{15, 15}}) {
        const uint32_t pixel = Pixel(*bitmap, x, y);
        // JPEG is lossy, so the colours are compared with a small tolerance.
        EXPECT_NEAR(int(pixel >> 16 & 0xFF), 200, 3);
        EXPECT_NEAR(int(pixel >> 8 & 0xFF), 100, 3);
        EXPECT_NEAR(int(pixel & 0xFF), 50, 3);
    }
    EXPECT_EQ(Pixel(*bitmap, 16, 8), kOld);

    // Without a tile list nothing is decoded.
    BCommand bare(2);
    bare.SetParamU8(0, 13);
    bare.SetParam(29, jpeg.data(), int32_t(jpeg.size()));
    update = CRect();
    decoder->DecodeJpegTile(bare, bitmap, update);
    EXPECT_EQ(update, CRect());
}

// Each tile that shows a JPEG keeps a decompressor, and a partner may start an image in every
// tile of a 65536-tile grid: only so many tiles keep one, the earliest going first.
TEST(CTileArrayDecoder, OnlySoManyTilesKeepAJpegDecompressor)
{
    rdtest::LogCapture log{0};
    // Two tiles more than may keep a decompressor, so filling them in order must drop exactly
    // tiles 0 and 1.
    const uint32_t tiles = CTileArrayDecoder::kMaxJpegTiles + 2;
    const auto decoder = Decoder(1, int32_t(tiles), 1);
    const auto bitmap = Bitmap(tiles, 1);
    const auto jpeg = rdtest::EncodeJpeg(rdtest::SolidImage(1, 1, 200, 100, 50), 90, true);
    int32_t headerLength = 0;
    std::vector<uint8_t> probe = jpeg;
    rdshared::PatchJpegFrameHeader(probe.data(), int32_t(probe.size()), nullptr, &headerLength);
    const auto decompressors = [&] {
        uint32_t n = 0;
        for (uint32_t i = 0; i < tiles; ++i)
            n += std::static_pointer_cast<rdshared::CTileDecoder>(decoder->GetTile(uint16_t(i)))->HasJpegDecompressor();
        return n;
    };
    const auto show = [&](uint32_t index) {
        BCommand tile = Update(13, uint16_t(index));
        tile.SetParam(17, jpeg.data(), headerLength);
        tile.SetParam(29, jpeg.data() + headerLength, int32_t(jpeg.size() - size_t(headerLength)));
        CRect update;
        decoder->DecodeJpegTile(tile, bitmap, update);
    };
    for (uint32_t i = 0; i < tiles; ++i)
        show(i);
    EXPECT_EQ(decompressors(), CTileArrayDecoder::kMaxJpegTiles);
    const auto kept = [&](uint32_t index) {
        return std::static_pointer_cast<rdshared::CTileDecoder>(decoder->GetTile(uint16_t(index)))->HasJpegDecompressor();
    };
    EXPECT_FALSE(kept(0));
    EXPECT_FALSE(kept(1));
    EXPECT_TRUE(kept(2));
    EXPECT_TRUE(kept(tiles - 1));
    EXPECT_NEAR(int(Pixel(*bitmap, int32_t(tiles) - 1, 0) >> 16 & 0xFF), 200, 3);
    // A dropped tile starts afresh with its next image, and the earliest kept one goes instead.
    show(0);
    EXPECT_TRUE(kept(0));
    EXPECT_FALSE(kept(2));
    EXPECT_EQ(decompressors(), CTileArrayDecoder::kMaxJpegTiles);
    // Three tiles have been dropped by now, but the message is logged once.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "tiles with a JPEG decompressor"), 1);
}


// The sender's own decode: every JPEG tile comes as a whole image in one command, so no tile keeps
// a decompressor, however many show one, and nothing is logged of dropping them. An image that
// comes in pieces keeps its decompressor between them; a whole image later lets it go.
TEST(CTileArrayDecoder, WholeImagesLeaveNoDecompressorWhenAskedAndPiecesKeepTheirs)
{
    rdtest::LogCapture log{0};
    const uint32_t tiles = CTileArrayDecoder::kMaxJpegTiles + 2;
    const auto decoder = Decoder(1, int32_t(tiles), 1);
    // Must be set before the tiles are sent: without it each tile would keep its decompressor up
    // to the limit, as in the test above.
    decoder->SetReleaseWholeImageDecompressors(true);
    const auto bitmap = Bitmap(tiles, 1);
    const auto kept = [&](uint32_t index) {
        return std::static_pointer_cast<rdshared::CTileDecoder>(decoder->GetTile(uint16_t(index)))->HasJpegDecompressor();
    };
    const auto send = [&](uint32_t index, const Bytes& jpeg, size_t from, size_t to, bool withHeader) {
        int32_t headerLength = 0;
        Bytes probe = jpeg;
        rdshared::PatchJpegFrameHeader(probe.data(), int32_t(probe.size()), nullptr, &headerLength);
        BCommand tile = Update(13, uint16_t(index));
        if (withHeader)
            tile.SetParam(17, jpeg.data(), headerLength);
        // Offsets count from the start of the whole JPEG, but the header travels in parameter 17.
        // Starting no earlier than the header's end keeps those bytes from being sent twice; later
        // offsets pass unchanged.
        from = std::max(from, size_t(headerLength));
        tile.SetParam(29, jpeg.data() + from, int32_t(to - from));
        CRect update;
        decoder->DecodeJpegTile(tile, bitmap, update);
        return update;
    };
    const Bytes whole = rdtest::EncodeJpeg(rdtest::SolidImage(1, 1, 200, 100, 50), 90, false);
    // The returned rectangle shows that each image was really drawn, so the missing decompressors
    // below are not just tiles that failed to decode.
    for (uint32_t i = 0; i < tiles; ++i)
        ASSERT_EQ(send(i, whole, 0, whole.size(), true), CRect(int32_t(i), 0, int32_t(i) + 1, 1));
    uint32_t keeping = 0;
    for (uint32_t i = 0; i < tiles; ++i)
        keeping += kept(i);
    EXPECT_EQ(keeping, 0u);
    EXPECT_EQ(decoder->GetJpegTileCount(), 0u);
    for (const uint32_t x : {0u, tiles - 1})
        EXPECT_NEAR(int(Pixel(*bitmap, int32_t(x), 0) >> 16 & 0xFF), 200, 3) << x;

    // A progressive image's first scans, then the rest: the tile keeps its decompressor meanwhile
    // and the rest finishes the image it started.
    const Bytes pieces = rdtest::EncodeJpeg(rdtest::SolidImage(1, 1, 20, 220, 120), 90, true);
    const std::vector<size_t> scans = rdtest::ScanEnds(pieces);
    // At least two scans are needed, or nothing would be left to send as the second piece.
    ASSERT_GE(scans.size(), 2u);
    send(5, pieces, 0, scans[0], true);
    EXPECT_TRUE(kept(5));
    EXPECT_EQ(decoder->GetJpegTileCount(), 1u);
    // No header goes with this piece. It can be decoded only by the decompressor that tile 5 kept,
    // which is why that one must not be released after the first piece.
    send(5, pieces, scans[0], pieces.size(), false);
    EXPECT_NEAR(int(Pixel(*bitmap, 5, 0) >> 8 & 0xFF), 220, 4);
    // Finishing an image that came in pieces does not release the decompressor. The next image
    // that arrives whole does, and the tile count returns to 0.
    EXPECT_TRUE(kept(5));
    send(5, whole, 0, whole.size(), true);
    EXPECT_FALSE(kept(5));
    EXPECT_EQ(decoder->GetJpegTileCount(), 0u);
    EXPECT_NEAR(int(Pixel(*bitmap, 5, 0) >> 16 & 0xFF), 200, 3);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "tiles with a JPEG decompressor"), 0);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "JPEG"), 0);
}

} // namespace
} // namespace ctilearraydecodertest
