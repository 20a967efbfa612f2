// The tile-array recorder: cache-restore updates re-encoded from the screen into one-tile commands
// that a fresh decoder (one that never saw the stream's cache) turns into the same pixels, each
// tile kind in both colour depths, the JPEG headers put back into a recording, and grids, tile
// lists and screens that do not fit.
#include "screen/CTileArraySessionRecorder.h"

#include "core/BCommand.h"
#include "screen/CScreenUpdateDecompressor.h"
#include "screen/CTileArrayDecoder.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/PixelBitmaps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

namespace ctilearraysessionrecordertest {
namespace {

using rdhelper::BCommand;
using rdshared::CBitmapBuffer;
using rdshared::CTileArray;
using rdshared::CTileArrayDecoder;
using rdshared::CTileArraySessionRecorder;
using rdshared::JpegHeaderCache;

constexpr uint32_t kOld = 0xFF5C5C5C;
constexpr uint32_t kGeneration = 77;

std::shared_ptr<CBitmapBuffer> Bitmap(uint32_t width, uint32_t height, uint32_t fill = kOld)
{
    return rdtest::FilledBitmap32(width, height, fill);
}

uint32_t Pixel(const CBitmapBuffer& bitmap, int32_t x, int32_t y) { return rdtest::Pixel32(bitmap, x, y); }

using Painter = std::function<uint32_t(int32_t x, int32_t y)>;

void Paint(CBitmapBuffer& bitmap, const CRect& rect, const Painter& paint)
{
    for (int32_t y = rect.top; y < rect.bottom; ++y)
        for (int32_t x = rect.left; x < rect.right; ++x) {
            const uint32_t value = 0xFF000000u | paint(x - rect.left, y - rect.top);
            std::memcpy(bitmap.GetData() + size_t(y) * bitmap.GetStride() + size_t(x) * 4, &value, 4);
        }
}

// One colour, two colours split on the diagonal, a colour per row, and a photograph-like
// gradient with far more than 256 colours.
const Painter kSolid = [](int32_t, int32_t) { return 0x336699u; };
const Painter kTwoColors = [](int32_t x, int32_t y) { return x > y ? 0x102030u : 0xF0E0D0u; };
const Painter kBands = [](int32_t, int32_t y) { return uint32_t(y) * 0x0B0D11u; };
const Painter kPhoto = [](int32_t x, int32_t y) {
    return uint32_t(x * 7 + y) << 16 | uint32_t(y * 5 + x * 2) << 8 | uint32_t((x * y) & 0xFF);
};

// The cache-restore update of the tiles, as the live stream sends it.
BCommand Restore(const std::vector<unsigned short>& tiles)
{
    BCommand command(2, 4);
    command.SetParamU8(0, 16);
    CTileArray::WriteTileList(command, tiles);
    std::vector<uint8_t> keys;
    for (const unsigned short tile : tiles)
        keys.insert(keys.end(), {uint8_t(tile + 1), 0, 0, 0});
    command.SetParam(30, keys.data(), int32_t(keys.size()));
    command.SetParamU32(246, kGeneration);
    return command;
}

// The commands decoded by a screen-update decoder that starts without caches, as a replay does.
std::shared_ptr<CBitmapBuffer> Replay(const std::vector<BCommand>& commands, int32_t tileSize, uint32_t width,
                                      uint32_t height, int32_t depth)
{
    rdshared::CScreenUpdateDecompressor decoder;
    decoder.SetTileArrayDecoder(CTileArrayDecoder::Create(tileSize, int32_t(width), int32_t(height), depth,
                                                          decoder.GetCacheSet().GetTileCache(),
                                                          decoder.GetCacheSet().GetJpegHeaderCache()));
    auto bitmap = Bitmap(width, height);
    for (const BCommand& command : commands)
        decoder.DecompressScreenUpdate(command, bitmap, {}, false);
    return bitmap;
}

// What a 16-bit partner's pixel shows: the top five bits of each channel.
uint32_t As16Bit(uint32_t pixel) { return pixel & 0xFFF8F8F8u; }

// The mean difference of the channels over rect.
double MeanError(const CBitmapBuffer& a, const CBitmapBuffer& b, const CRect& rect)
{
    double sum = 0;
    for (int32_t y = rect.top; y < rect.bottom; ++y)
        for (int32_t x = rect.left; x < rect.right; ++x)
            for (int32_t c = 0; c < 3; ++c)
                sum += std::abs(int32_t(Pixel(a, x, y) >> (8 * c) & 0xFF) - int32_t(Pixel(b, x, y) >> (8 * c) & 0xFF));
    return sum / (3.0 * rect.Width() * rect.Height());
}

TEST(CTileArraySessionRecorder, CacheRestoreOfThreeTilesBecomesThreeOneTileCommandsThatDecodeToTheSamePixels)
{
    // The live side: a 4 × 2 grid of 16-pixel tiles whose tiles 1, 2 and 6 were cached, drawn
    // over and then restored from the cache.
    const auto live = CTileArrayDecoder::Create(16, 64, 32, 32, std::make_shared<rdshared::CTileCache>(),
                                                std::make_shared<JpegHeaderCache>());
    ASSERT_TRUE(live);
    const auto screen = Bitmap(64, 32);
    Paint(*screen, CRect(16, 0, 32, 16), kSolid);
    Paint(*screen, CRect(32, 0, 48, 16), kTwoColors);
    Paint(*screen, CRect(32, 16, 48, 32), kBands);
    BCommand store = Restore({1, 2, 6});
    store.SetParamU8(0, 15);
    live->StoreTilesInCache(store, screen);
    const auto painted = Bitmap(64, 32);
    std::memcpy(painted->GetData(), screen->GetData(), screen->GetByteSize());
    Paint(*screen, CRect(0, 0, 64, 32), [](int32_t, int32_t) { return 0u; });
    CRect restored;
    live->RestoreTilesFromCache(Restore({1, 2, 6}), screen, restored);
    ASSERT_EQ(restored, CRect(16, 0, 48, 32));

    const auto recorder = CTileArraySessionRecorder::Create(16, 64, 32, 32, live->GetTileCache(),
                                                            std::make_shared<JpegHeaderCache>());
    ASSERT_TRUE(recorder);
    std::vector<BCommand> commands;
    recorder->EncodeTiles(Restore({1, 2, 6}), screen, commands);

    ASSERT_EQ(commands.size(), 3u);
    const uint8_t encodings[] = {10, 11, 12};
    const uint16_t tiles[] = {1, 2, 6};
    for (size_t k = 0; k < commands.size(); ++k) {
        const BCommand& command = commands[k];
        EXPECT_EQ(command.GetType(), 2);
        EXPECT_EQ(command.GetParamU8(BCommand::ParamCommandClass).value, 4);
        EXPECT_EQ(command.GetParamU8(0).value, encodings[k]);
        EXPECT_EQ(command.GetParamU16(25).value, tiles[k]);
        EXPECT_FALSE(command.HasParam(27));
        EXPECT_FALSE(command.HasParam(30));
        EXPECT_EQ(command.GetParamU32(246).value, kGeneration);
    }
    // One colour, in three bytes.
    const auto solid = commands[0].GetParam(28);
    ASSERT_EQ(solid.length, 3u);
    EXPECT_EQ(solid.data[0] | solid.data[1] << 8 | solid.data[2] << 16, 0x336699);

    const auto replayed = Replay(commands, 16, 64, 32, 32);
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            const bool recorded = (y < 16 && x >= 16 && x < 48) || (y >= 16 && x >= 32 && x < 48);
            ASSERT_EQ(Pixel(*replayed, x, y), recorded ? Pixel(*painted, x, y) : kOld) << x << "," << y;
        }
}

TEST(CTileArraySessionRecorder, EachTileKindInBothDepthsDecodesToTheScreenAsThePartnerShowsIt)
{
    struct Case {
        int32_t depth;
        uint32_t quality;
        int32_t tileSize;
        Painter paint;
        uint8_t encoding;
        // 0: exact, as the partner's depth shows it; otherwise the largest mean channel error.
        double tolerance;
    };
    const Case cases[] = {
        {32, 100, 16, kPhoto, 20, 0},
        {32, 75, 16, kPhoto, 13, 6},
        {16, 100, 16, kPhoto, 20, 0},
        {16, 75, 16, kPhoto, 13, 8},
        {16, 75, 16, kSolid, 10, 0},
        {16, 75, 16, kTwoColors, 11, 0},
        {16, 75, 16, kBands, 12, 0},
        // 192 colours: the palette's marker code.
        {32, 75, 64, [](int32_t x, int32_t y) { return uint32_t(y * 3 + x / 22) * 0x010203u; }, 12, 0},
        // An odd tile size: the last column of the planes holds one pixel.
        {32, 100, 5, kPhoto, 20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " quality " << c.quality << " tile "
                                        << c.tileSize << " encoding " << int(c.encoding));
        const int32_t t = c.tileSize;
        const auto screen = Bitmap(uint32_t(2 * t), uint32_t(t));
        const CRect tile(t, 0, 2 * t, t);
        Paint(*screen, tile, c.paint);
        const auto recorder = CTileArraySessionRecorder::Create(t, 2 * t, t, c.depth, nullptr, nullptr);
        ASSERT_TRUE(recorder);
        recorder->SetJpegQuality(c.quality);
        std::vector<BCommand> commands;
        recorder->EncodeTiles(Restore({1}), screen, commands);
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].GetParamU8(0).value, c.encoding);
        EXPECT_EQ(commands[0].GetParamU16(25).value, 1);
        if (c.encoding == 13) {
            // The whole tile in one command, with its header.
            EXPECT_FALSE(commands[0].HasParam(33));
            EXPECT_TRUE(commands[0].HasParam(17));
        }

        const auto replayed = Replay(commands, t, uint32_t(2 * t), uint32_t(t), c.depth);
        EXPECT_EQ(Pixel(*replayed, t - 1, t - 1), kOld);
        if (c.tolerance > 0) {
            EXPECT_LT(MeanError(*replayed, *screen, tile), c.tolerance);
            continue;
        }
        for (int32_t y = tile.top; y < tile.bottom; ++y)
            for (int32_t x = tile.left; x < tile.right; ++x) {
                const uint32_t shown = c.depth == 16 ? As16Bit(Pixel(*screen, x, y)) : Pixel(*screen, x, y);
                ASSERT_EQ(Pixel(*replayed, x, y), shown) << x << "," << y;
            }
    }
}

TEST(CTileArraySessionRecorder, APartnerOf16BitsGetsWhiteAsTheColour7FFF)
{
    const auto screen = Bitmap(8, 8, 0xFFFFFFFF);
    const auto recorder = CTileArraySessionRecorder::Create(8, 8, 8, 16, nullptr, nullptr);
    ASSERT_TRUE(recorder);
    std::vector<BCommand> commands;
    recorder->EncodeTiles(Restore({0}), screen, commands);
    ASSERT_EQ(commands.size(), 1u);
    const auto colour = commands[0].GetParam(28);
    ASSERT_EQ(colour.length, 2u);
    EXPECT_EQ(colour.data[0] | colour.data[1] << 8, 0x7FFF);
}

// Drops the header from a JPEG tile command, as a live stream sends tiles after the first.
BCommand KeyOnly(const BCommand& command)
{
    BCommand copy(command.GetType());
    for (const uint8_t id : {uint8_t(0), uint8_t(25), uint8_t(18), uint8_t(29), BCommand::ParamCommandClass})
        if (command.HasParam(id))
            copy.SetParamBuffer(id, command.GetParam(id));
    return copy;
}

TEST(CTileArraySessionRecorder, JpegHeadersAreRecordedOnceUntilReset)
{
    rdtest::LogCapture log{0};
    // Two JPEG tiles of one format, coded as the live side codes them.
    const auto screen = Bitmap(32, 16);
    Paint(*screen, CRect(0, 0, 32, 16), kPhoto);
    const auto coder = CTileArraySessionRecorder::Create(16, 32, 16, 32, nullptr, nullptr);
    std::vector<BCommand> coded;
    coder->EncodeTiles(Restore({0, 1}), screen, coded);
    ASSERT_EQ(coded.size(), 2u);
    const auto header = coded[0].GetParam(17);
    const uint32_t key = coded[0].GetParamU32(18).value;
    ASSERT_FALSE(header.empty());
    ASSERT_EQ(key, JpegHeaderCache::ComputeKey(header.data.get(), header.length));
    ASSERT_EQ(coded[1].GetParamU32(18).value, key);
    // Tiles coded with their header make it known.
    EXPECT_TRUE(coder->IsJpegHeaderKnown(key));

    const auto liveHeaders = std::make_shared<JpegHeaderCache>();
    liveHeaders->Put(header.data.get(), header.length);
    const auto recorder = CTileArraySessionRecorder::Create(16, 32, 16, 32, nullptr, liveHeaders);
    std::vector<BCommand> recorded = {KeyOnly(coded[0]), KeyOnly(coded[1])};
    recorder->AddJpegHeader(recorded[0]);
    recorder->AddJpegHeader(recorded[1]);
    EXPECT_EQ(recorded[0].GetParam(17).length, header.length);
    EXPECT_FALSE(recorded[0].HasParam(18));
    EXPECT_EQ(recorded[0].GetParam(29).length, coded[0].GetParam(29).length);
    EXPECT_EQ(recorded[0].GetParamU8(BCommand::ParamCommandClass).value, 4);
    EXPECT_FALSE(recorded[1].HasParam(17));
    EXPECT_EQ(recorded[1].GetParamU32(18).value, key);
    // The second tile finds the header that the first one brought.
    const auto replayed = Replay(recorded, 16, 32, 16, 32);
    EXPECT_LT(MeanError(*replayed, *screen, CRect(0, 0, 32, 16)), 6);

    recorder->ResetJpegHeaders();
    BCommand again = KeyOnly(coded[1]);
    recorder->AddJpegHeader(again);
    EXPECT_EQ(again.GetParam(17).length, header.length);
    EXPECT_FALSE(again.HasParam(18));

    // A header sent without a key makes its key known.
    const auto other = CTileArraySessionRecorder::Create(16, 32, 16, 32, nullptr, liveHeaders);
    BCommand withHeader(2, 4);
    withHeader.SetParamU8(0, 13);
    withHeader.SetParamBuffer(17, header);
    other->AddJpegHeader(withHeader);
    EXPECT_TRUE(other->IsJpegHeaderKnown(key));
    EXPECT_FALSE(withHeader.HasParam(18));

    // A key the cache no longer holds: logged, and the command stays as it was.
    BCommand missing = KeyOnly(coded[0]);
    missing.SetParamU32(18, key ^ 1);
    other->AddJpegHeader(missing);
    EXPECT_FALSE(missing.HasParam(17));
    EXPECT_EQ(missing.GetParamU32(18).value, key ^ 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CTileArraySessionRecorder: JPEG Header not found!"), 1);
    // A stream naming a new missing key in every command does not fill the log.
    for (uint32_t k = 2; k < 200; ++k) {
        missing.SetParamU32(18, key ^ k);
        other->AddJpegHeader(missing);
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CTileArraySessionRecorder: JPEG Header not found!"), 5);
}

TEST(CTileArraySessionRecorder, GridsListsAndScreensThatDoNotFitRecordNothingOutsideTheScreen)
{
    rdtest::LogCapture log{0};
    for (const auto& [t, w, h] : {std::tuple{0, 64, 64}, {257, 64, 64}, {16, 0, 64}, {16, 64, -1}, {1, 257, 256}})
        EXPECT_FALSE(CTileArraySessionRecorder::Create(t, w, h, 32, nullptr, nullptr)) << t << " " << w << " " << h;

    const auto recorder = CTileArraySessionRecorder::Create(16, 64, 32, 32, nullptr, nullptr);
    ASSERT_TRUE(recorder);
    std::vector<BCommand> commands;
    // No tile list; a tile beyond the grid; a screen that is not 32 bits or missing.
    recorder->EncodeTiles(BCommand(2, 4), Bitmap(64, 32), commands);
    recorder->EncodeTiles(Restore({1, 8}), Bitmap(64, 32), commands);
    recorder->EncodeTiles(Restore({1}), std::make_shared<CBitmapBuffer>(64, 32, 16), commands);
    recorder->EncodeTiles(Restore({1}), nullptr, commands);
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "invalid screen bpp"), 2);

    // A screen smaller than the grid: only the tiles inside it are recorded, also from the
    // 16-bit copy.
    for (const int32_t depth : {32, 16}) {
        const auto small = CTileArraySessionRecorder::Create(16, 64, 32, depth, nullptr, nullptr);
        std::vector<BCommand> inside;
        small->EncodeTiles(Restore({0, 3, 7}), Bitmap(40, 20, 0xFFFFFFFF), inside);
        ASSERT_EQ(inside.size(), 1u) << depth;
        EXPECT_EQ(inside[0].GetParamU16(25).value, 0);
    }

    // A stream of ever new header keys does not make the set grow without end.
    for (uint32_t key = 1; key <= CTileArraySessionRecorder::kMaxKnownHeaders + 1; ++key) {
        BCommand tile(2, 4);
        tile.SetParamU8(0, 13);
        tile.SetParamU32(18, key);
        recorder->AddJpegHeader(tile);
    }
    EXPECT_FALSE(recorder->IsJpegHeaderKnown(1));
    EXPECT_TRUE(recorder->IsJpegHeaderKnown(CTileArraySessionRecorder::kMaxKnownHeaders + 1));
}

} // namespace
} // namespace ctilearraysessionrecordertest
