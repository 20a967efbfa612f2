// A cache-restore update of 16 JPEG tiles (64 × 64) of a 1920 × 1080 32-bit screen re-encoded by
// the recorder at quality 75 (analysis of each tile, the whole progressive image in one command,
// the header key) beside TurboJPEG's tjCompress2 compressing the same 16 tiles progressively at
// the same library quality and sampling into a preallocated buffer. Target: ours at 0.8 × the
// yardstick's rate or better.
#include "support/RoundRates.h"

#include "core/BCommand.h"
#include "screen/CJPEGCompressor.h"
#include "screen/CTileArraySessionRecorder.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace tilearrayrecordbench {
namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr int32_t kTileSize = 64;
constexpr int32_t kColumns = (kWidth - 1) / kTileSize + 1;
// A 4 × 4 block of tiles in the middle of the screen.
constexpr int32_t kFirstColumn = 12, kFirstRow = 6, kBlock = 4;

// A photo-like screen: smooth shading, a few hard edges and some noise, so that a tile has far
// more than 256 colours and is coded as JPEG.
void Paint(rdshared::CBitmapBuffer& screen)
{
    uint32_t state = 2463534242u;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            uint8_t* p = screen.GetData() + size_t(y) * screen.GetStride() + size_t(x) * 4;
            p[0] = uint8_t(128 + 90 * std::sin(x / 7.0) + (state & 7));
            p[1] = uint8_t(y * 255 / kHeight);
            p[2] = uint8_t((x + y) % 96 < 48 ? 200 - x % 64 : 60 + y % 64);
            p[3] = 0xFF;
        }
}

std::vector<unsigned short> Tiles()
{
    std::vector<unsigned short> tiles;
    for (int32_t r = 0; r < kBlock; ++r)
        for (int32_t c = 0; c < kBlock; ++c)
            tiles.push_back(static_cast<unsigned short>((kFirstRow + r) * kColumns + kFirstColumn + c));
    return tiles;
}

struct Fixture {
    Fixture()
    {
        Paint(*screen);
        trigger.SetParamU8(0, 16);
        rdshared::CTileArray::WriteTileList(trigger, Tiles());
        output.reserve(Tiles().size());
    }
    std::shared_ptr<rdshared::CBitmapBuffer> screen = std::make_shared<rdshared::CBitmapBuffer>(kWidth, kHeight, 32);
    std::shared_ptr<rdshared::CTileArraySessionRecorder> recorder = rdshared::CTileArraySessionRecorder::Create(
        kTileSize, kWidth, kHeight, 32, nullptr, std::make_shared<rdshared::JpegHeaderCache>());
    rdhelper::BCommand trigger{2, 4};
    std::vector<rdhelper::BCommand> output;
    tjhandle turbo = tjInitCompress();
    std::vector<uint8_t> turboOut = std::vector<uint8_t>(tjBufSize(kTileSize, kTileSize, TJSAMP_444));
    size_t oursBytes = 0, turboBytes = 0;
};

Fixture& TheFixture()
{
    static Fixture fixture;
    return fixture;
}

void BM_Ours(benchmark::State& state)
{
    Fixture& f = TheFixture();
    for (auto _ : state) {
        f.output.clear();
        f.recorder->EncodeTiles(f.trigger, f.screen, f.output);
        if (f.output.size() != Tiles().size() || f.output.front().GetParamU8(0).value != 13) {
            state.SkipWithError("not 16 JPEG tiles");
            return;
        }
        benchmark::DoNotOptimize(f.output.data());
    }
    f.oursBytes = 0;
    for (const rdhelper::BCommand& tile : f.output)
        f.oursBytes += tile.GetParam(17).length + tile.GetParam(29).length;
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(Tiles().size()));
}

void BM_TjCompress2(benchmark::State& state)
{
    Fixture& f = TheFixture();
    const int quality = rdshared::CJPEGCompressor::LibraryQuality(75);
    const std::vector<unsigned short> tiles = Tiles();
    for (auto _ : state) {
        size_t bytes = 0;
        for (const unsigned short index : tiles) {
            const size_t x = size_t(index % kColumns) * kTileSize, y = size_t(index / kColumns) * kTileSize;
            const uint8_t* tile = f.screen->GetData() + y * f.screen->GetStride() + x * 4;
            unsigned char* out = f.turboOut.data();
            unsigned long size = (unsigned long)f.turboOut.size();
            if (tjCompress2(f.turbo, tile, kTileSize, int(f.screen->GetStride()), kTileSize, TJPF_BGRX, &out, &size,
                            TJSAMP_444, quality, TJFLAG_PROGRESSIVE | TJFLAG_NOREALLOC) != 0) {
                state.SkipWithError("tjCompress2 failed");
                return;
            }
            bytes += size;
        }
        f.turboBytes = bytes;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(tiles.size()));
}

} // namespace
} // namespace tilearrayrecordbench

int main(int argc, char** argv)
{
    using namespace tilearrayrecordbench;
    benchmark::Initialize(&argc, argv);
    TheFixture();
    const std::vector<rdbench::RoundEntry> entries = {{"ours", BM_Ours}, {"tjCompress2", BM_TjCompress2}};
    rdbench::RegisterRounds(entries, [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
        run.Unit(benchmark::kMicrosecond)->MinTime(0.3);
    });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.Median("ours"), yardstick = reporter.Median("tjCompress2");
    std::printf("Cache restore of 16 64 x 64 JPEG tiles re-encoded at quality 75 (ours %zu bytes, tjCompress2 %zu), "
                "medians of %d rounds per tile: ours %.1f us, tjCompress2 %.1f us, ours at %.2f x the yardstick's "
                "rate (target 0.8)\n",
                TheFixture().oursBytes, TheFixture().turboBytes, rdbench::kRounds, rdbench::NanosecondsPer(ours) / 1e3,
                rdbench::NanosecondsPer(yardstick) / 1e3, rdbench::Ratio(ours, yardstick));
    return 0;
}
