// libjpeg's warnings about a partner's JPEG tiles reach the log through the stream's limiter, on the
// tile threads and without them.
#include "core/BCommand.h"
#include "core/Logging.h"
#include "desktop/DesktopTileEncoder.h"
#include "screen/CScreenUpdateDecompressor.h"
#include "screen/CTileArray.h"
#include "screen/CTileArrayDecoder.h"
#include "support/LogCapture.h"
#include "support/PixelBitmaps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace partnerjpegmessagestest {
namespace {

using rdhelper::BCommand;
using rdshared::CBitmapBuffer;
using rdshared::CScreenUpdateDecompressor;

std::vector<BCommand> JpegTiles(uint32_t width, uint32_t height)
{
    auto screen = std::make_shared<CBitmapBuffer>(width, height, 32);
    std::mt19937 random(7);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t v = 0xFF000000u | (random() & 0xFFFFFF);
            std::memcpy(screen->GetData() + y * screen->GetStride() + x * 4, &v, 4);
        }
    const auto encoder = rdshared::DesktopTileEncoder::Create(64, int32_t(width), int32_t(height), 1);
    std::vector<unsigned short> all;
    for (unsigned short i = 0; i < encoder->GetTileCount(); ++i)
        all.push_back(i);
    BCommand trigger(2, BCommand::ClassSession);
    trigger.SetParamU8(0, 16);
    rdshared::CTileArray::WriteTileList(trigger, all);
    std::vector<BCommand> commands;
    encoder->EncodeTiles(trigger, screen, commands);
    return commands;
}

// A partner's JPEG tiles, each with a few bytes before its end marker: libjpeg warns of each.
TEST(PartnerJpegMessages, AreLoggedAFewTimesAMinuteHoweverManyTilesWarn)
{
    constexpr uint32_t width = 256, height = 128;
    std::vector<BCommand> tiles = JpegTiles(width, height);
    ASSERT_EQ(tiles.size(), 8u);
    for (BCommand& command : tiles) {
        ASSERT_EQ(command.GetParamU8(0).value, 13);
        const auto data = command.GetParam(29);
        std::vector<uint8_t> bytes(data.begin(), data.end());
        ASSERT_GE(bytes.size(), 2u);
        ASSERT_EQ(bytes[bytes.size() - 2], 0xFF);
        ASSERT_EQ(bytes[bytes.size() - 1], 0xD9);
        bytes.insert(bytes.end() - 2, {0x41, 0x42, 0x43, 0x44});
        command.SetParam(29, bytes.data(), int32_t(bytes.size()));
    }
    for (const uint32_t threads : {0u, 3u}) {
        SCOPED_TRACE(threads);
        rdtest::LogCapture log{rdhelper::LogLevel::Info};
        CScreenUpdateDecompressor decoder;
        decoder.SetTileThreads(threads);
        decoder.SetTileArrayDecoder(rdshared::CTileArrayDecoder::Create(64, int32_t(width), int32_t(height), 32,
                                                                        decoder.GetCacheSet().GetTileCache(),
                                                                        decoder.GetCacheSet().GetJpegHeaderCache()));
        const auto bitmap = rdtest::FilledBitmap32(width, height, 0xFF808080u);
        constexpr int kRounds = 50;
        for (int round = 0; round < kRounds; ++round)
            for (const BCommand& command : tiles)
                decoder.DecompressScreenUpdate(command, bitmap, {}, false);
        decoder.CompleteTiles({});
        size_t lines = 0;
        std::string first;
        for (const std::string& line : log.Lines())
            if (line.find("JPEG message") != std::string::npos) {
                if (first.empty())
                    first = line;
                ++lines;
            }
        EXPECT_NE(first, "") << "the tiles made libjpeg warn";
        EXPECT_LE(lines, size_t(CScreenUpdateDecompressor::kLogLinesPerWindow));
    }
}
} // namespace
} // namespace partnerjpegmessagestest
