// A frame of a 1920 × 1080 32-bit screen in 64-pixel tiles (one colour per tile, then the frame's
// end) taken from the partner's update to the reply that leaves this side, through a client
// session's remote desktop on its panel (the copy to the front buffer, the redraw record, the
// frame's sum and the addressed reply), beside the bare decode of the same two commands. The
// remote desktop should add under a millisecond a frame.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/Logging.h"
#include "gui/client/CRemoteDesktop.h"
#include "screen/CScreenUpdateDecompressor.h"
#include "screen/CTileArrayDecoder.h"
#include "../tests/support/ClientRemoteDesktop.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace updatereplybench {
namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080, kTile = 64;
constexpr int32_t kTiles = ((kWidth - 1) / kTile + 1) * ((kHeight - 1) / kTile + 1);

using rdhelper::BCommand;
using rdshared::CScreenUpdateDecompressor;

std::shared_ptr<BCommand> SolidTiles(uint8_t shade)
{
    auto command = std::make_shared<BCommand>(CScreenUpdateDecompressor::kTypeScreenUpdate, BCommand::ClassSession);
    command->SetParamU8(CScreenUpdateDecompressor::kParamEncoding, 10);
    command->SetParamU16(25, 0);
    std::vector<uint8_t> mask((kTiles + 6) / 8, 0);
    for (int i = 1; i < kTiles; ++i)
        mask[size_t(i - 1) / 8] |= uint8_t(1u << ((i - 1) % 8));
    command->SetParam(27, mask.data(), int32_t(mask.size()));
    const uint8_t colour[3] = {shade, 0x40, 0x60};
    command->SetParam(28, colour, 3);
    return command;
}

std::shared_ptr<BCommand> FrameEnd(uint32_t frame)
{
    auto command = std::make_shared<BCommand>(CScreenUpdateDecompressor::kTypeScreenUpdate, BCommand::ClassSession);
    command->SetParamU32(CScreenUpdateDecompressor::kParamAcknowledge, frame);
    return command;
}

std::shared_ptr<BCommand> DisplayParams()
{
    auto command = std::make_shared<BCommand>(rdgui::CRemoteDesktop::kTypeDisplayParams, BCommand::ClassSession);
    command->SetParamU32(rdgui::CRemoteDesktop::kParamWidth, kWidth);
    command->SetParamU32(rdgui::CRemoteDesktop::kParamHeight, kHeight);
    command->SetParamU32(rdgui::CRemoteDesktop::kParamBitsPerPixel, 32);
    command->SetParamInt32(rdgui::CRemoteDesktop::kParamTileSize, kTile);
    return command;
}

void BM_BareDecode(benchmark::State& state)
{
    CScreenUpdateDecompressor decoder;
    decoder.SetTileArrayDecoder(rdshared::CTileArrayDecoder::Create(kTile, kWidth, kHeight, 32,
                                                                    decoder.GetCacheSet().GetTileCache(),
                                                                    decoder.GetCacheSet().GetJpegHeaderCache()));
    const auto bitmap = std::make_shared<rdshared::CBitmapBuffer>(kWidth, kHeight, 32);
    const std::shared_ptr<BCommand> updates[2] = {SolidTiles(0x20), SolidTiles(0x21)};
    uint32_t frame = 0, replies = 0;
    for (auto _ : state) {
        decoder.DecompressScreenUpdate(*updates[frame % 2], bitmap, {}, false);
        replies += decoder.DecompressScreenUpdate(*FrameEnd(++frame), bitmap, {}, false) != nullptr;
        benchmark::ClobberMemory();
    }
    if (replies != frame)
        state.SkipWithError("a frame went unanswered");
}

void BM_UpdateToReply(benchmark::State& state)
{
    rdhelper::CLogging::Instance().SetLogLevel(rdhelper::LogLevel::Critical + 1);
    const rdtest::ClientRemoteDesktop screen(nullptr, rdhelper::ParticipantIdentifier(1, 2));
    if (!screen.desktop->Received_DisplayParams(*DisplayParams())) {
        state.SkipWithError("no screen");
        return;
    }
    const std::shared_ptr<BCommand> updates[2] = {SolidTiles(0x20), SolidTiles(0x21)};
    uint32_t frame = 0;
    for (auto _ : state) {
        screen.desktop->ProcessCommand(updates[frame % 2]);
        screen.desktop->ProcessCommand(FrameEnd(++frame));
        benchmark::ClobberMemory();
    }
    if (screen.panel->GetRedrawsPosted() != frame)
        state.SkipWithError("a frame was not redrawn");
}

BENCHMARK(BM_BareDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdateToReply)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace updatereplybench

BENCHMARK_MAIN();
