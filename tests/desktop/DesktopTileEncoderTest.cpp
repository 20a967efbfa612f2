// The desktop process's tile encoder: its solid, two-colour and palette tiles are the session
// recorder's bytes and decode exactly, its JPEG tiles are single-scan baseline 4:4:4 images that
// the tile-array decoder shows within the PSNR of the screen-session tests, the commands are the
// same whatever the thread count, and lists and screens it cannot code give nothing.
#include "desktop/DesktopTileEncoder.h"

#include "core/BCommand.h"
#include "screen/CScreenUpdateDecompressor.h"
#include "screen/CTileArrayDecoder.h"
#include "screen/CTileArraySessionRecorder.h"
#include "screen/CTileCache.h"
#include "screen/JpegHeaderCache.h"
#include "support/PixelBitmaps.h"
#include "support/ScreenPicture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace desktoptileencodertest {
namespace {

using rdhelper::BCommand;
using rdshared::CBitmapBuffer;
using rdshared::CTileArray;
using rdshared::DesktopTileEncoder;

constexpr int32_t kTile = 64;
constexpr uint32_t kGeneration = 5;
constexpr uint8_t kEncodingJpeg = 13;

void Put(CBitmapBuffer& bitmap, int32_t x, int32_t y, uint32_t rgb)
{
    const uint32_t value = 0xFF000000u | rgb;
    std::memcpy(bitmap.GetData() + size_t(y) * bitmap.GetStride() + size_t(x) * 4, &value, 4);
}

// Four columns of tiles, the last row cut short (136 = 2 × 64 + 8): per row a solid tile, text on
// white (two colours), a palette tile (row 0: 64 colours, row 1: 192), and a noisy photograph
// (JPEG); the short row is a photograph throughout. `seed` varies the noise.
std::shared_ptr<CBitmapBuffer> Screen(uint32_t seed)
{
    auto screen = std::make_shared<CBitmapBuffer>(4 * kTile, 2 * kTile + 8, 32);
    std::mt19937 random(seed);
    for (int32_t y = 0; y < int32_t(screen->GetHeight()); ++y)
        for (int32_t x = 0; x < int32_t(screen->GetWidth()); ++x) {
            const int32_t column = x / kTile, row = y / kTile, u = x % kTile, v = y % kTile;
            const uint32_t noise = random() % 32;
            uint32_t rgb = 0;
            if (row == 2 || column == 3)
                rgb = uint32_t(u * 3 + noise) << 16 | uint32_t(v * 3 + noise) << 8 | uint32_t(128 + noise);
            else if (column == 0)
                rgb = 0x3A6EA5u;
            else if (column == 1)
                rgb = v % 8 < 5 && u % 6 < 4 && (u + v) % 3 == 0 ? 0x101010u : 0xFFFFFFu;
            else
                rgb = row == 0 ? uint32_t(v) * 0x030201u : uint32_t(v * 3 + u * 3 / kTile) * 0x010101u;
            Put(*screen, x, y, rgb);
        }
    return screen;
}

BCommand Trigger(const std::vector<unsigned short>& tiles)
{
    BCommand trigger(rdshared::CScreenUpdateDecompressor::kTypeScreenUpdate, BCommand::ClassSession);
    trigger.SetParamU8(rdshared::CScreenUpdateDecompressor::kParamEncoding, 16);
    trigger.SetParamU32(rdshared::CScreenUpdateDecompressor::kParamGeneration, kGeneration);
    CTileArray::WriteTileList(trigger, tiles);
    return trigger;
}

std::vector<unsigned short> AllTiles(const CBitmapBuffer& screen)
{
    std::vector<unsigned short> all;
    const uint32_t columns = (screen.GetWidth() - 1) / kTile + 1, rows = (screen.GetHeight() - 1) / kTile + 1;
    for (uint32_t index = 0; index < columns * rows; ++index)
        all.push_back(static_cast<unsigned short>(index));
    return all;
}

std::vector<uint8_t> Bytes(const BCommand& command)
{
    const rdhelper::ByteArrayTuple bytes = command.Serialize();
    return {bytes.data.get(), bytes.data.get() + bytes.length};
}

std::vector<uint8_t> Param(const BCommand& command, uint8_t id)
{
    const rdhelper::ByteArrayTuple bytes = command.GetParam(id);
    if (bytes.empty())
        return {};
    return {bytes.data.get(), bytes.data.get() + bytes.length};
}

// The commands decoded by the controlling side's decoder into a black screen.
std::shared_ptr<CBitmapBuffer> Decode(const std::vector<BCommand>& commands, const CBitmapBuffer& like)
{
    rdshared::CScreenUpdateDecompressor decoder;
    decoder.SetTileArrayDecoder(rdshared::CTileArrayDecoder::Create(
        kTile, int32_t(like.GetWidth()), int32_t(like.GetHeight()), 32, decoder.GetCacheSet().GetTileCache(),
        decoder.GetCacheSet().GetJpegHeaderCache()));
    auto bitmap = rdtest::FilledBitmap32(like.GetWidth(), like.GetHeight(), 0xFF000000u);
    for (const BCommand& command : commands)
        decoder.DecompressScreenUpdate(command, bitmap, {}, false);
    return bitmap;
}

// The markers of the JPEG segments from `at` on, up to and including the first start of scan.
std::vector<uint8_t> Markers(const std::vector<uint8_t>& jpeg, size_t at)
{
    std::vector<uint8_t> markers;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const uint8_t marker = jpeg[at + 1];
        markers.push_back(marker);
        if (marker == 0xD8) {
            at += 2;
            continue;
        }
        if (marker == 0xDA)
            break;
        at += 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    }
    return markers;
}

TEST(DesktopTileEncoder, CodesTheRecordersSimpleTilesAndBaselineJpegThatDecodes)
{
    const auto screen = Screen(1);
    const BCommand trigger = Trigger(AllTiles(*screen));
    const auto encoder = DesktopTileEncoder::Create(kTile, int32_t(screen->GetWidth()), int32_t(screen->GetHeight()));
    const auto recorder = rdshared::CTileArraySessionRecorder::Create(
        kTile, int32_t(screen->GetWidth()), int32_t(screen->GetHeight()), 32, std::make_shared<rdshared::CTileCache>(),
        std::make_shared<rdshared::JpegHeaderCache>());
    ASSERT_TRUE(encoder && recorder);
    std::vector<BCommand> ours, recorded;
    encoder->EncodeTiles(trigger, screen, ours);
    recorder->EncodeTiles(trigger, screen, recorded);

    ASSERT_EQ(ours.size(), 12u);
    ASSERT_EQ(recorded.size(), ours.size());
    const std::vector<uint8_t> kinds = {10, 11, 12, 13, 10, 11, 12, 13, 13, 13, 13, 13};
    const auto decoded = Decode(ours, *screen);
    std::vector<uint8_t> firstHeader;
    for (size_t k = 0; k < ours.size(); ++k) {
        SCOPED_TRACE(k);
        const BCommand& command = ours[k];
        const uint8_t kind = command.GetParamU8(0).value;
        EXPECT_EQ(kind, kinds[k]);
        ASSERT_EQ(encoder->ReadTileList(command), std::vector<unsigned short>{static_cast<unsigned short>(k)});
        const CRect tile = encoder->GetTile(static_cast<unsigned short>(k))->GetRect();
        const double psnr = rdtest::RectPsnr32(*decoded, *screen, tile);
        if (kind != kEncodingJpeg) {
            EXPECT_EQ(Bytes(command), Bytes(recorded[k]));
            EXPECT_EQ(psnr, 99.0);
            continue;
        }
        EXPECT_EQ(recorded[k].GetParamU8(0).value, kEncodingJpeg);
        EXPECT_GE(psnr, rdtest::ScreenPicture::kMinJpegPsnr);
        EXPECT_LT(psnr, 99.0);
        // The header runs through a baseline frame header of three components sampled 1 × 1,
        // its size zeroed; it names its key, and is the same for every tile.
        const std::vector<uint8_t> header = Param(command, 17);
        const std::vector<uint8_t> markers = Markers(header, 0);
        ASSERT_FALSE(markers.empty());
        EXPECT_EQ(markers.back(), 0xC0);
        EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xC2), 0);
        ASSERT_GE(header.size(), 19u);
        const size_t sof = header.size() - 19;
        ASSERT_EQ(header[sof + 1], 0xC0);
        EXPECT_EQ(header[sof + 5] | header[sof + 6] | header[sof + 7] | header[sof + 8], 0);
        for (size_t c = 0; c < 3; ++c)
            EXPECT_EQ(header[sof + 11 + 3 * c], 0x11);
        EXPECT_EQ(command.GetParamU32(18).value,
                  rdshared::JpegHeaderCache::ComputeKey(header.data(), uint32_t(header.size())));
        if (firstHeader.empty())
            firstHeader = header;
        EXPECT_EQ(header, firstHeader);
        // The rest is the tables and one scan to the end of the image.
        const std::vector<uint8_t> data = Param(command, 29);
        EXPECT_EQ(Markers(data, 0).back(), 0xDA);
        size_t scans = 0;
        for (size_t i = 0; i + 1 < data.size(); ++i)
            scans += data[i] == 0xFF && data[i + 1] == 0xDA;
        EXPECT_EQ(scans, 1u);
        ASSERT_GE(data.size(), 2u);
        EXPECT_EQ(data[data.size() - 2], 0xFF);
        EXPECT_EQ(data.back(), 0xD9);
    }
}

// A screen of 8 × 5 tiles, the last row cut short, from the picture above shifted row by row.
std::shared_ptr<CBitmapBuffer> WideScreen(uint32_t seed)
{
    const auto part = Screen(seed);
    const auto screen = std::make_shared<CBitmapBuffer>(8 * kTile, 5 * kTile - 20, 32);
    for (int32_t y = 0; y < int32_t(screen->GetHeight()); ++y)
        for (int32_t x = 0; x < int32_t(screen->GetWidth()); ++x) {
            const int32_t u = (x + 40 * y / kTile) % int32_t(part->GetWidth()), v = y % int32_t(part->GetHeight());
            Put(*screen, x, y, rdtest::Pixel32(*part, u, v) & 0xFFFFFF);
        }
    return screen;
}

// The bytes of the commands of two frames, so that the second meets tiles on other threads
// than the first.
std::vector<std::vector<uint8_t>> TwoFrames(DesktopTileEncoder& encoder)
{
    std::vector<std::vector<uint8_t>> bytes;
    for (const uint32_t frame : {1u, 2u}) {
        const auto screen = WideScreen(frame);
        std::vector<BCommand> commands;
        encoder.EncodeTiles(Trigger(AllTiles(*screen)), screen, commands);
        EXPECT_EQ(commands.size(), 40u);
        for (const BCommand& command : commands)
            bytes.push_back(Bytes(command));
    }
    return bytes;
}

std::unique_ptr<DesktopTileEncoder> WideEncoder(uint32_t threads)
{
    return DesktopTileEncoder::Create(kTile, 8 * kTile, 5 * kTile - 20, threads);
}

TEST(DesktopTileEncoder, CommandsAreTheSameForOneAndSeveralThreads)
{
    const std::vector<std::vector<uint8_t>> alone = TwoFrames(*WideEncoder(1));
    for (const uint32_t threads : {2u, 4u}) {
        SCOPED_TRACE(threads);
        const auto encoder = WideEncoder(threads);
        EXPECT_EQ(encoder->GetThreadCount(), threads);
        EXPECT_EQ(TwoFrames(*encoder), alone);
    }
    // Encoders of several sessions at once share the pool, the ones that find it taken coding
    // alone, and still code the same.
    std::vector<std::unique_ptr<DesktopTileEncoder>> encoders;
    for (int i = 0; i < 3; ++i)
        encoders.push_back(WideEncoder(DesktopTileEncoder::kMaxThreads));
    std::vector<std::vector<std::vector<uint8_t>>> results(encoders.size());
    std::vector<std::thread> sessions;
    for (size_t i = 0; i < encoders.size(); ++i)
        sessions.emplace_back([&, i] {
            for (int round = 0; round < 3; ++round)
                results[i] = TwoFrames(*encoders[i]);
        });
    for (std::thread& session : sessions)
        session.join();
    for (const auto& result : results)
        EXPECT_EQ(result, alone);
    EXPECT_LE(DesktopTileEncoder::GetPoolThreadCount(), DesktopTileEncoder::kMaxThreads - 1);
}

// A sink that refuses a command gets none after it, however many threads code, and the next call
// codes every tile again.
TEST(DesktopTileEncoder, ASinkThatRefusesGetsNoMore)
{
    const auto encoder = WideEncoder(DesktopTileEncoder::kMaxThreads);
    const auto screen = WideScreen(1);
    size_t handed = 0;
    EXPECT_FALSE(encoder->EncodeTiles(Trigger(AllTiles(*screen)), screen, [&handed](BCommand&) { return ++handed < 5; }));
    EXPECT_EQ(handed, 5u);
    std::vector<BCommand> commands;
    encoder->EncodeTiles(Trigger(AllTiles(*screen)), screen, commands);
    EXPECT_EQ(commands.size(), 40u);
}

TEST(DesktopTileEncoder, CodesNothingItCannot)
{
    EXPECT_FALSE(DesktopTileEncoder::Create(kTile, 0, 100));
    EXPECT_FALSE(DesktopTileEncoder::Create(0, 100, 100));
    const auto screen = Screen(1);
    const auto encoder =
        DesktopTileEncoder::Create(kTile, int32_t(screen->GetWidth()), int32_t(screen->GetHeight()), 2);
    ASSERT_TRUE(encoder);
    std::vector<BCommand> commands;
    // A tile beyond the grid drops the list; no list, a 16-bit screen and no screen give nothing.
    encoder->EncodeTiles(Trigger({1, 12}), screen, commands);
    encoder->EncodeTiles(BCommand(2, 4), screen, commands);
    encoder->EncodeTiles(Trigger({1}), std::make_shared<CBitmapBuffer>(screen->GetWidth(), screen->GetHeight(), 16),
                         commands);
    encoder->EncodeTiles(Trigger({1}), nullptr, commands);
    EXPECT_TRUE(commands.empty());
    // A screen smaller than the grid leaves out the tiles outside it, the others in list order.
    const auto small = std::make_shared<CBitmapBuffer>(2 * kTile, kTile, 32);
    std::memset(small->GetData(), 0, small->GetByteSize());
    encoder->EncodeTiles(Trigger({0, 1, 2, 5}), small, commands);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(encoder->ReadTileList(commands[0]), std::vector<unsigned short>{0});
    EXPECT_EQ(encoder->ReadTileList(commands[1]), std::vector<unsigned short>{1});
    EXPECT_EQ(commands[1].GetParamU32(246).value, kGeneration);
}

} // namespace
} // namespace desktoptileencodertest
