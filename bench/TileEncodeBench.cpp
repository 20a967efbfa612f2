// One 64 × 64 JPEG tile of a 1920 × 1080 32-bit screen coded by our tile encoder (colour analysis,
// then the whole progressive image in one screen-update command, header split off and keyed)
// beside TurboJPEG's tjCompress2 compressing the same pixels progressively at the same library
// quality and sampling into a preallocated buffer. Target: ours at 0.8 × the yardstick's rate or
// better (the remainder is the analysis, the command and the header key).
#include "support/RoundRates.h"

#include "screen/CTileEncoder.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tileencodebench {
namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;
const CRect kTile(640, 320, 704, 384);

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

struct Fixture {
    Fixture() { Paint(screen); }
    rdshared::CBitmapBuffer screen{kWidth, kHeight, 32};
    rdshared::CTileEncoder encoder{kTile, 7};
    tjhandle turbo = tjInitCompress();
    std::vector<uint8_t> turboOut = std::vector<uint8_t>(tjBufSize(64, 64, TJSAMP_444));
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
        f.encoder.ChooseTileKind(f.screen);
        f.encoder.region = kTile;
        f.encoder.passIndex = rdshared::CTileEncoder::kLastPass;
        const rdhelper::BCommand command = f.encoder.CreateUpdateProgressiveJpeg(f.screen);
        if (f.encoder.kind != 5 || !command.HasParam(29)) {
            state.SkipWithError("no JPEG tile");
            return;
        }
        f.oursBytes = command.GetParam(17).length + command.GetParam(29).length;
        benchmark::DoNotOptimize(command);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_TjCompress2(benchmark::State& state)
{
    Fixture& f = TheFixture();
    const uint8_t* tile = f.screen.GetData() + size_t(kTile.top) * f.screen.GetStride() + size_t(kTile.left) * 4;
    const int quality = rdshared::CJPEGCompressor::LibraryQuality(75);
    for (auto _ : state) {
        unsigned char* out = f.turboOut.data();
        unsigned long size = (unsigned long)f.turboOut.size();
        if (tjCompress2(f.turbo, tile, 64, int(f.screen.GetStride()), 64, TJPF_BGRX, &out, &size, TJSAMP_444, quality,
                        TJFLAG_PROGRESSIVE | TJFLAG_NOREALLOC) != 0) {
            state.SkipWithError("tjCompress2 failed");
            return;
        }
        f.turboBytes = size;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

} // namespace
} // namespace tileencodebench

int main(int argc, char** argv)
{
    using namespace tileencodebench;
    benchmark::Initialize(&argc, argv);
    TheFixture();
    const std::vector<rdbench::RoundEntry> entries = {{"ours", BM_Ours}, {"tjCompress2", BM_TjCompress2}};
    rdbench::RegisterRounds(entries, [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
        run.Unit(benchmark::kMicrosecond)->MinTime(0.3);
    });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.Median("ours"), yardstick = reporter.Median("tjCompress2");
    std::printf("64 x 64 progressive JPEG tile (ours %zu bytes, tjCompress2 %zu), medians of %d rounds: ours %.1f us, "
                "tjCompress2 %.1f us, ours at %.2f x the yardstick's rate (target 0.8)\n",
                TheFixture().oursBytes, TheFixture().turboBytes, rdbench::kRounds, rdbench::NanosecondsPer(ours) / 1e3,
                rdbench::NanosecondsPer(yardstick) / 1e3, rdbench::Ratio(ours, yardstick));
    return 0;
}
