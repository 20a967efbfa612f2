// The tiles of a frame decoded on the tile threads of the screen-update decompressor: the
// bitmap and the rectangles reported are those of the decode one tile after the other, a
// malformed tile fails with the same lines and leaves the same pixels, and the frame is whole
// once its acknowledgement request has been answered.
#include "screen/CScreenUpdateDecompressor.h"

#include "core/BCommand.h"
#include "desktop/DesktopTileEncoder.h"
#include "screen/CTileArrayDecoder.h"
#include "screen/TileDecodePool.h"
#include "screen/TileKindCoder.h"
#include "support/LogCapture.h"
#include "support/PixelBitmaps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace paralleltiledecodetest {
namespace {

using rdhelper::BCommand;
using rdshared::CBitmapBuffer;
using rdshared::CScreenUpdateDecompressor;

constexpr int32_t kTile = 64;
constexpr uint8_t kEncodingJpeg = 13;
constexpr uint8_t kParamJpegHeader = 17;
constexpr uint8_t kParamTileData = 29;

// Noise over shading where `photo` holds (JPEG tiles), else a solid colour, text-like marks (two
// colours) or a gradient of a few shades (palette).
std::shared_ptr<CBitmapBuffer> Picture(uint32_t width, uint32_t height,
                                       const std::function<bool(int32_t column, int32_t row)>& photo)
{
    auto screen = std::make_shared<CBitmapBuffer>(width, height, 32);
    std::mt19937 random(width * 31 + height);
    for (int32_t y = 0; y < int32_t(height); ++y)
        for (int32_t x = 0; x < int32_t(width); ++x) {
            const int32_t column = x / kTile, row = y / kTile, u = x % kTile, v = y % kTile;
            const uint32_t noise = random() % 48;
            uint32_t rgb;
            if (photo(column, row))
                rgb = uint32_t(u * 3 + noise) << 16 | uint32_t(v * 3 + noise) << 8 | uint32_t(column * 40 + noise);
            else if ((column + row) % 3 == 0)
                rgb = 0x3A6EA5u;
            else if ((column + row) % 3 == 1)
                rgb = v % 8 < 5 && u % 6 < 4 && (u + v) % 3 == 0 ? 0x101010u : 0xFFFFFFu;
            else
                rgb = uint32_t(v) * 0x030201u;
            const uint32_t value = 0xFF000000u | rgb;
            std::memcpy(screen->GetData() + size_t(y) * screen->GetStride() + size_t(x) * 4, &value, 4);
        }
    return screen;
}

std::vector<unsigned short> AllTiles(uint32_t width, uint32_t height)
{
    std::vector<unsigned short> all;
    const uint32_t columns = (width - 1) / kTile + 1, rows = (height - 1) / kTile + 1;
    for (uint32_t index = 0; index < columns * rows; ++index)
        all.push_back(static_cast<unsigned short>(index));
    return all;
}

// The desktop encoder's commands for the tiles of the screen, one a tile.
std::vector<BCommand> Encode(const std::shared_ptr<CBitmapBuffer>& screen, const std::vector<unsigned short>& tiles)
{
    BCommand trigger(CScreenUpdateDecompressor::kTypeScreenUpdate, BCommand::ClassSession);
    trigger.SetParamU8(CScreenUpdateDecompressor::kParamEncoding, 16);
    rdshared::CTileArray::WriteTileList(trigger, tiles);
    const auto encoder =
        rdshared::DesktopTileEncoder::Create(kTile, int32_t(screen->GetWidth()), int32_t(screen->GetHeight()), 1);
    std::vector<BCommand> commands;
    encoder->EncodeTiles(trigger, screen, commands);
    return commands;
}

BCommand AcknowledgeRequest(uint32_t number)
{
    BCommand request(CScreenUpdateDecompressor::kTypeScreenUpdate, BCommand::ClassSession);
    request.SetParamU32(CScreenUpdateDecompressor::kParamAcknowledge, number);
    return request;
}

bool IsJpeg(const BCommand& command)
{
    return command.GetParamU8(CScreenUpdateDecompressor::kParamEncoding).value == kEncodingJpeg;
}

std::vector<uint8_t> Param(const BCommand& command, uint8_t id)
{
    const rdhelper::ByteArrayTuple bytes = command.GetParam(id);
    return bytes.empty() ? std::vector<uint8_t>() : std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void SetParam(BCommand& command, uint8_t id, const std::vector<uint8_t>& bytes)
{
    command.SetParam(id, bytes.data(), int32_t(bytes.size()));
}

// The rows' pixels only: the padding at the end of a row is never written and holds whatever the
// allocation left there.
bool SamePixels(const CBitmapBuffer& a, const CBitmapBuffer& b)
{
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight())
        return false;
    for (uint32_t y = 0; y < a.GetHeight(); ++y)
        if (std::memcmp(a.GetData() + size_t(y) * a.GetStride(), b.GetData() + size_t(y) * b.GetStride(),
                        size_t(a.GetWidth()) * 4) != 0)
            return false;
    return true;
}

struct Decoded {
    std::shared_ptr<CBitmapBuffer> bitmap;
    // The changed rectangles, sorted: the threads report them in another order.
    std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>> reported;
    // Whether every reported rectangle held its final pixels when it was reported.
    bool reportedDrawn = true;
};

// The commands decoded into a grey bitmap of the given size, for a partner screen of gridWidth ×
// gridHeight, on `threads` tile threads (0: in the calls).
Decoded Decode(const std::vector<BCommand>& commands, uint32_t gridWidth, uint32_t gridHeight, uint32_t width,
               uint32_t height, uint32_t threads)
{
    CScreenUpdateDecompressor decoder;
    decoder.SetTileThreads(threads);
    decoder.SetTileArrayDecoder(rdshared::CTileArrayDecoder::Create(
        kTile, int32_t(gridWidth), int32_t(gridHeight), 32, decoder.GetCacheSet().GetTileCache(),
        decoder.GetCacheSet().GetJpegHeaderCache()));
    Decoded out;
    out.bitmap = rdtest::FilledBitmap32(width, height, 0xFF808080u);
    // A copy of what was reported, taken when it was, with the margin around it that a panel
    // copies too: the front buffer of a panel.
    const auto front = rdtest::FilledBitmap32(width, height, 0xFF808080u);
    const rdshared::InvalidateCallback invalidate = [&](const CRect& rect, bool flush, bool) {
        if (flush)
            return;
        out.reported.emplace_back(rect.left, rect.top, rect.right, rect.bottom);
        constexpr int32_t margin = CScreenUpdateDecompressor::kReportReadMargin;
        const CRect read(rect.left - margin, rect.top - margin, rect.right + margin, rect.bottom + margin);
        CRect cut;
        if (!cut.IntersectRect(read, CRect(0, 0, int32_t(width), int32_t(height))))
            return;
        for (int32_t y = cut.top; y < cut.bottom; ++y) {
            const size_t at = size_t(y) * out.bitmap->GetStride() + size_t(cut.left) * 4;
            std::memcpy(front->GetData() + at, out.bitmap->GetData() + at, size_t(cut.Width()) * 4);
        }
    };
    for (const BCommand& command : commands)
        decoder.DecompressScreenUpdate(command, out.bitmap, invalidate, false);
    out.reportedDrawn = SamePixels(*front, *out.bitmap);
    std::sort(out.reported.begin(), out.reported.end());
    return out;
}

struct FrameCase {
    const char* name;
    uint32_t gridWidth, gridHeight;
    // The bitmap, which need not be as large as the partner's screen.
    uint32_t width, height;
    std::function<bool(int32_t, int32_t)> photo;
    // Tiles of the list, empty: all.
    std::vector<unsigned short> tiles;
    // The frame must hold more commands than this.
    size_t commandsAbove = 0;
};

TEST(ParallelTileDecodeTest, TheTileThreadsDecodeAFrameToThePictureOfTheSerialDecode)
{
    const auto all = [](int32_t, int32_t) { return true; };
    const std::vector<FrameCase> cases = {
        {"all JPEG", 6 * kTile, 4 * kTile, 6 * kTile, 4 * kTile, all, {}},
        {"mixed kinds", 6 * kTile, 4 * kTile, 6 * kTile, 4 * kTile,
         [](int32_t column, int32_t row) { return (column * 3 + row) % 4 != 0; }, {}},
        {"one tile", 6 * kTile, 4 * kTile, 6 * kTile, 4 * kTile, all, {9}},
        // The last column is 8 pixels wide, the last row 22 high.
        {"tiles over the screen's edge", 5 * kTile + 8, 2 * kTile + 22, 5 * kTile + 8, 2 * kTile + 22, all, {}},
        // The bitmap ends inside the last column and row: those tiles are not drawn.
        {"bitmap smaller than the screen", 5 * kTile, 3 * kTile, 4 * kTile + 30, 2 * kTile + 40, all, {}},
        // More commands than may be under way at once: the earliest are taken in as the rest go on.
        {"more commands than wait at once", 16 * kTile, 9 * kTile, 16 * kTile, 9 * kTile,
         [](int32_t column, int32_t row) { return (column + row) % 3 != 0; }, {}, 2 * 64},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BCommand> frame = Encode(Picture(c.gridWidth, c.gridHeight, c.photo),
                                             c.tiles.empty() ? AllTiles(c.gridWidth, c.gridHeight) : c.tiles);
        ASSERT_TRUE(std::any_of(frame.begin(), frame.end(), IsJpeg));
        EXPECT_GT(frame.size(), c.commandsAbove);
        if (std::string(c.name) == "mixed kinds")
            for (const uint8_t kind : {10, 11, 12})
                EXPECT_TRUE(std::any_of(frame.begin(), frame.end(), [kind](const BCommand& command) {
                    return command.GetParamU8(CScreenUpdateDecompressor::kParamEncoding).value == kind;
                })) << "no tile of encoding " << int(kind);
        frame.push_back(AcknowledgeRequest(1));
        const Decoded serial = Decode(frame, c.gridWidth, c.gridHeight, c.width, c.height, 0);
        for (const uint32_t threads : {1u, 3u}) {
            const Decoded parallel = Decode(frame, c.gridWidth, c.gridHeight, c.width, c.height, threads);
            EXPECT_TRUE(SamePixels(*parallel.bitmap, *serial.bitmap)) << threads << " threads";
            EXPECT_EQ(parallel.reported, serial.reported) << threads << " threads";
            EXPECT_TRUE(parallel.reportedDrawn) << "a rectangle was reported before its pixels were there";
        }
    }
}

// Planar tiles (two a command) among the desktop encoder's tiles, on a screen whose last column
// and row are cut short and a bitmap that ends inside them.
TEST(ParallelTileDecodeTest, PlanarTilesDecodeOnTheTileThreadsToThePictureOfTheSerialDecode)
{
    const uint32_t width = 7 * kTile + 20, height = 3 * kTile + 9;
    const auto screen = Picture(width, height, [](int32_t column, int32_t row) { return (column + row) % 2 == 0; });
    std::vector<unsigned short> planar, others;
    for (const unsigned short index : AllTiles(width, height))
        (index % 3 == 1 ? planar : others).push_back(index);
    std::vector<BCommand> frame = Encode(screen, others);
    const auto grid = rdshared::DesktopTileEncoder::Create(kTile, int32_t(width), int32_t(height), 1);
    rdshared::TileKindCoder coder(*grid);
    for (size_t i = 0; i < planar.size(); i += 2) {
        std::vector<std::shared_ptr<rdshared::CTile>> tiles = {grid->GetTile(planar[i])};
        if (i + 1 < planar.size())
            tiles.push_back(grid->GetTile(planar[i + 1]));
        BCommand command(CScreenUpdateDecompressor::kTypeScreenUpdate, BCommand::ClassSession);
        coder.EncodePlanarTiles(command, tiles, *screen);
        // Among the others, so that they decode side by side.
        frame.insert(frame.begin() + std::min(frame.size(), 3 * i), std::move(command));
    }
    frame.push_back(AcknowledgeRequest(1));
    for (const auto& [bitmapWidth, bitmapHeight] : {std::pair{width, height}, std::pair{width - 40, height - 30}}) {
        const Decoded serial = Decode(frame, width, height, bitmapWidth, bitmapHeight, 0);
        const Decoded parallel = Decode(frame, width, height, bitmapWidth, bitmapHeight, 3);
        EXPECT_TRUE(SamePixels(*parallel.bitmap, *serial.bitmap)) << bitmapWidth;
        EXPECT_EQ(parallel.reported, serial.reported) << bitmapWidth;
        EXPECT_TRUE(parallel.reportedDrawn) << bitmapWidth;
    }
    // The planar tiles decode exactly: their pixels are the screen's.
    const Decoded serial = Decode(frame, width, height, width, height, 0);
    const CRect tile = grid->GetTile(planar.front())->GetRect();
    for (int32_t y = tile.top; y < tile.bottom; ++y)
        EXPECT_EQ(std::memcmp(serial.bitmap->GetData() + size_t(y) * serial.bitmap->GetStride() + size_t(tile.left) * 4,
                              screen->GetData() + size_t(y) * screen->GetStride() + size_t(tile.left) * 4,
                              size_t(tile.Width()) * 4),
                  0);
}

// A frame whose tiles come again before the first image is done, and whose solid command lists
// tiles on both sides of a JPEG tile under way (its reported rectangle covers that tile).
TEST(ParallelTileDecodeTest, ATileNamedAgainOrCoveredByAReportWaitsForItsImage)
{
    const uint32_t width = 4 * kTile, height = kTile;
    const auto first = Encode(Picture(width, height, [](int32_t, int32_t) { return true; }), AllTiles(width, height));
    const auto second = Encode(Picture(width, height, [](int32_t column, int32_t) { return column != 1; }),
                               {0, 1, 2, 3});
    std::vector<BCommand> frame(first.begin(), first.end());
    frame.insert(frame.end(), second.begin(), second.end());
    // A solid command for tiles 0 and 2 (list from 0, offset 2), its report spanning tile 1.
    BCommand solid(CScreenUpdateDecompressor::kTypeScreenUpdate, BCommand::ClassSession);
    solid.SetParamU8(CScreenUpdateDecompressor::kParamEncoding, 10);
    rdshared::CTileArray::WriteTileList(solid, {0, 2});
    SetParam(solid, 28, {0x10, 0x80, 0xF0});
    frame.insert(frame.begin() + 2, solid);
    frame.push_back(AcknowledgeRequest(1));

    const Decoded serial = Decode(frame, width, height, width, height, 0);
    const Decoded parallel = Decode(frame, width, height, width, height, 3);
    EXPECT_TRUE(SamePixels(*parallel.bitmap, *serial.bitmap));
    EXPECT_EQ(parallel.reported, serial.reported);
    EXPECT_TRUE(parallel.reportedDrawn);
}

// The lines a decode logs about the JPEG tiles, without time and thread.
std::vector<std::string> JpegLines(const std::vector<std::string>& lines, size_t from)
{
    std::vector<std::string> found;
    for (size_t i = from; i < lines.size(); ++i)
        for (const char* what : {"CTileDecoder::", "JPEG message"})
            if (const size_t at = lines[i].find(what); at != std::string::npos)
                found.push_back(lines[i].substr(at));
    return found;
}

TEST(ParallelTileDecodeTest, AMalformedTileFailsAsItDoesInTheSerialDecode)
{
    const uint32_t width = 6 * kTile, height = 2 * kTile;
    const std::vector<BCommand> good =
        Encode(Picture(width, height, [](int32_t, int32_t) { return true; }), AllTiles(width, height));
    using Damage = std::function<void(BCommand&)>;
    const std::vector<std::pair<const char*, Damage>> damages = {
        {"header without its start marker",
         [](BCommand& command) {
             std::vector<uint8_t> header = Param(command, kParamJpegHeader);
             header[1] = 0x00;
             SetParam(command, kParamJpegHeader, header);
         }},
        {"tables out of range",
         [](BCommand& command) {
             std::vector<uint8_t> header = Param(command, kParamJpegHeader);
             // Every quantisation table named 15.
             for (size_t i = 0; i + 4 < header.size(); ++i)
                 if (header[i] == 0xFF && header[i + 1] == 0xDB)
                     header[i + 4] = 0x0F;
             SetParam(command, kParamJpegHeader, header);
         }},
        {"data cut short",
         [](BCommand& command) {
             std::vector<uint8_t> data = Param(command, kParamTileData);
             data.resize(data.size() / 3);
             SetParam(command, kParamTileData, data);
         }},
        {"data of noise",
         [](BCommand& command) {
             std::vector<uint8_t> data = Param(command, kParamTileData);
             std::mt19937 random(3);
             for (size_t i = 0; i + 2 < data.size(); ++i)
                 data[i] = uint8_t(random());
             SetParam(command, kParamTileData, data);
         }},
    };
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        std::vector<BCommand> frame = good;
        // Two damaged tiles among good ones, the first damaged one in the middle of the frame.
        for (const size_t index : {size_t(4), size_t(9)}) {
            ASSERT_TRUE(IsJpeg(frame[index]));
            damage(frame[index]);
        }
        frame.push_back(AcknowledgeRequest(1));
        rdtest::LogCapture log{0};
        const Decoded serial = Decode(frame, width, height, width, height, 0);
        const size_t serialEnd = log.Lines().size();
        const std::vector<std::string> serialLines = JpegLines(log.Lines(), 0);
        EXPECT_FALSE(serialLines.empty());
        const Decoded parallel = Decode(frame, width, height, width, height, 3);
        EXPECT_TRUE(SamePixels(*parallel.bitmap, *serial.bitmap));
        EXPECT_EQ(parallel.reported, serial.reported);
        EXPECT_EQ(JpegLines(log.Lines(), serialEnd), serialLines);
    }
}

TEST(ParallelTileDecodeTest, ThePoolRunsEveryJobOnItsFewThreadsAndWaitsForThemAll)
{
    std::atomic<int> done{0};
    {
        rdshared::TileDecodePool pool(3);
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 200; ++i)
                pool.Submit([&done] { ++done; });
            pool.Wait();
            EXPECT_EQ(done.load(), 200 * (round + 1));
            EXPECT_EQ(pool.Pending(), 0u);
        }
        // Waiting for one job returns once that one is done, whatever the others do.
        std::vector<std::atomic<bool>> flags(100);
        for (std::atomic<bool>& flag : flags)
            pool.Submit([&flag, &done] {
                ++done;
                flag.store(true, std::memory_order_release);
            });
        pool.WaitFor(flags[37]);
        EXPECT_TRUE(flags[37].load());
        pool.WaitFor(flags.back());
        EXPECT_TRUE(flags.back().load());
        pool.Wait();
        EXPECT_EQ(done.load(), 700);
        // Jobs left queued when the pool goes are run first.
        for (int i = 0; i < 50; ++i)
            pool.Submit([&done] { ++done; });
    }
    EXPECT_EQ(done.load(), 750);
    EXPECT_EQ(rdshared::TileDecodePool(99).GetThreadCount(), rdshared::TileDecodePool::kMaxThreads);
}

} // namespace
} // namespace paralleltiledecodetest
