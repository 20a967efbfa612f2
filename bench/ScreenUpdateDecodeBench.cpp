// Tile-array screen updates of a whole 1920 × 1080 32-bit screen in 64-pixel tiles, decoded through
// the screen-update decompressor (checks, tile list and redraw report included), in megapixels a
// second beside memset and memcpy of the same pixels: one colour per tile (encoding 10), two
// colours from a bit mask (11) and 16-colour palette strips in 8-pixel runs (12).
#include "support/RoundRates.h"

#include "core/BCommand.h"
#include "screen/CChunkWriter.h"
#include "screen/CScreenUpdateDecompressor.h"
#include "screen/CTileArrayDecoder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace screenupdatedecodebench {
namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080, kTile = 64;
constexpr int32_t kColumns = (kWidth - 1) / kTile + 1, kRows = (kHeight - 1) / kTile + 1;
constexpr size_t kPixels = size_t(kWidth) * kHeight;

using rdhelper::BCommand;

// All tiles, listed from tile 0.
BCommand AllTiles(uint8_t encoding)
{
    BCommand command(rdshared::CScreenUpdateDecompressor::kTypeScreenUpdate, uint8_t(BCommand::ClassSession));
    command.SetParamU8(rdshared::CScreenUpdateDecompressor::kParamEncoding, encoding);
    command.SetParamU16(25, 0);
    std::vector<uint8_t> mask((kColumns * kRows + 6) / 8, 0);
    for (int i = 1; i < kColumns * kRows; ++i)
        mask[size_t(i - 1) / 8] |= uint8_t(1u << ((i - 1) % 8));
    command.SetParam(27, mask.data(), int32_t(mask.size()));
    return command;
}

void SetChunks(BCommand& command, const std::vector<std::vector<uint8_t>>& chunks)
{
    rdshared::ResizableBuffer buffer(1 << 20);
    rdshared::CChunkWriter writer(buffer);
    for (const auto& chunk : chunks) {
        writer.BeginChunk(chunk.size() > 65533 ? 2 : 1);
        std::memcpy(buffer.GetWritePointer(uint32_t(chunk.size())), chunk.data(), chunk.size());
        buffer.Advance(uint32_t(chunk.size()));
        writer.EndChunk();
    }
    command.SetParam(29, writer.GetData(), int32_t(writer.GetLength()));
}

struct Screen {
    Screen()
        : bitmap(std::make_shared<rdshared::CBitmapBuffer>(kWidth, kHeight, 32)), source(kPixels, 0x01020304u),
          solid(AllTiles(10)), twoColour(AllTiles(11)), palette(AllTiles(12))
    {
        decoder.SetTileArrayDecoder(rdshared::CTileArrayDecoder::Create(
            kTile, kWidth, kHeight, 32, decoder.GetCacheSet().GetTileCache(), decoder.GetCacheSet().GetJpegHeaderCache()));
        const uint8_t colour[3] = {0x20, 0x40, 0x60};
        solid.SetParam(28, colour, 3);

        const uint8_t colours[6] = {0, 0, 0, 0xFF, 0xFF, 0xFF};
        twoColour.SetParam(28, colours, 6);
        std::vector<std::vector<uint8_t>> masks(size_t(kColumns * kRows));
        for (size_t i = 0; i < masks.size(); ++i) {
            masks[i].resize(kTile * kTile / 8);
            for (size_t b = 0; b < masks[i].size(); ++b)
                masks[i][b] = uint8_t(0x5A ^ (b * 7 + i));
        }
        SetChunks(twoColour, masks);

        std::vector<uint8_t> steps;
        for (int k = 0; k < 16; ++k)
            steps.insert(steps.end(), {uint8_t(k ? 9 : 0), uint8_t(k ? 5 : 0), uint8_t(k ? 3 : 0)});
        palette.SetParam(28, steps.data(), int32_t(steps.size()));
        // One chunk per strip (a tile row): runs of 8 pixels, the index changing run by run.
        std::vector<std::vector<uint8_t>> strips(static_cast<size_t>(kRows));
        for (int r = 0; r < kRows; ++r) {
            const int height = std::min(kTile, kHeight - r * kTile);
            for (int run = 0; run < kWidth * height / 8; ++run)
                strips[size_t(r)].insert(strips[size_t(r)].end(), {uint8_t(0x80 | (run % 16)), 8});
        }
        SetChunks(palette, strips);
    }

    rdshared::CScreenUpdateDecompressor decoder;
    std::shared_ptr<rdshared::CBitmapBuffer> bitmap;
    std::vector<uint32_t> source;
    BCommand solid, twoColour, palette;
};

Screen& TheScreen()
{
    static Screen screen;
    return screen;
}

void Decode(benchmark::State& state, const BCommand& command)
{
    Screen& screen = TheScreen();
    uint32_t reported = 0;
    const rdshared::InvalidateCallback invalidate = [&](const CRect& rect, bool, bool) {
        reported += uint32_t(rect.right);
    };
    for (auto _ : state) {
        screen.decoder.DecompressScreenUpdate(command, screen.bitmap, invalidate, false);
        benchmark::ClobberMemory();
    }
    if (reported == 0)
        state.SkipWithError("nothing decoded");
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPixels));
}

void BM_Solid(benchmark::State& state) { Decode(state, TheScreen().solid); }
void BM_TwoColour(benchmark::State& state) { Decode(state, TheScreen().twoColour); }
void BM_Palette(benchmark::State& state) { Decode(state, TheScreen().palette); }

void BM_Memset(benchmark::State& state)
{
    Screen& screen = TheScreen();
    int value = 0;
    for (auto _ : state) {
        std::memset(screen.bitmap->GetData(), value++ & 0xFF, kPixels * 4);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPixels));
}

void BM_Memcpy(benchmark::State& state)
{
    Screen& screen = TheScreen();
    for (auto _ : state) {
        std::memcpy(screen.bitmap->GetData(), screen.source.data(), kPixels * 4);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPixels));
}

} // namespace
} // namespace screenupdatedecodebench

int main(int argc, char** argv)
{
    using namespace screenupdatedecodebench;
    benchmark::Initialize(&argc, argv);
    TheScreen();
    const std::vector<rdbench::RoundEntry> entries = {
        {"solid-10", BM_Solid}, {"two-colour-11", BM_TwoColour}, {"palette-12", BM_Palette},
        {"memset", BM_Memset},  {"memcpy", BM_Memcpy},
    };
    rdbench::RegisterRounds(entries, [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
        run.Unit(benchmark::kMicrosecond)->MinTime(0.2);
    });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto mpx = [&](const char* name) { return reporter.Median(name) / 1e6; };
    std::printf("Tile-array updates of a 1920 x 1080 x 32 screen, 64-pixel tiles (medians of %d rounds, Mpx/s)\n",
                rdbench::kRounds);
    for (const char* name : {"solid-10", "two-colour-11", "palette-12"})
        std::printf("  %-14s %8.0f Mpx/s; memset %8.0f (ratio %.2f), memcpy %8.0f (ratio %.2f)\n", name, mpx(name),
                    mpx("memset"), rdbench::Ratio(mpx(name), mpx("memset")), mpx("memcpy"),
                    rdbench::Ratio(mpx(name), mpx("memcpy")));
    benchmark::Shutdown();
    return 0;
}
