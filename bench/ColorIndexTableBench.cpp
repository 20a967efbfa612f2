// The palette of a 64 × 64 and a 256 × 256 rectangle of an 8-bit screen beside a plain 256-bin
// histogram pass over the same bytes, the least any count of a rectangle's values costs. The
// pixels use 24 values, as a desktop region of text and flat colour does, so the table reads
// every pixel.
#include "support/RoundRates.h"

#include "screen/ColorIndexTable.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace colorindextablebench {
namespace {

constexpr uint32_t kSide = 512;

struct Screen {
    Screen() : pixels(kSide * kSide), bitmap(pixels.data(), kSide, kSide, 8)
    {
        uint32_t state = 2463534242u;
        for (uint8_t& pixel : pixels) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            pixel = uint8_t(40 + state % 24);
        }
    }
    std::vector<uint8_t> pixels;
    rdshared::CBitmapBuffer bitmap;
};

Screen& TheScreen()
{
    static Screen screen;
    return screen;
}

void BM_Ours(benchmark::State& state)
{
    Screen& screen = TheScreen();
    const int32_t side = int32_t(state.range(0));
    rdshared::ColorIndexTable table;
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.Build(screen.bitmap, CRect(7, 9, 7 + side, 9 + side)));
        benchmark::DoNotOptimize(table.GetCount());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * side * side);
}

void BM_Histogram(benchmark::State& state)
{
    Screen& screen = TheScreen();
    const uint32_t side = uint32_t(state.range(0));
    uint32_t bins[256];
    for (auto _ : state) {
        std::fill(std::begin(bins), std::end(bins), 0u);
        for (uint32_t y = 9; y < 9 + side; ++y) {
            const uint8_t* row = screen.pixels.data() + size_t(y) * kSide;
            for (uint32_t x = 7; x < 7 + side; ++x)
                ++bins[row[x]];
        }
        benchmark::DoNotOptimize(bins);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * side * side);
}

} // namespace
} // namespace colorindextablebench

int main(int argc, char** argv)
{
    using namespace colorindextablebench;
    benchmark::Initialize(&argc, argv);
    TheScreen();
    const auto medians = rdbench::RunBesideYardstickByCount({64, 256}, "histogram", BM_Ours, BM_Histogram,
                                                            [](benchmark::internal::Benchmark& run) { run.MinTime(0.2); });
    std::printf("Palette of a rectangle beside a 256-bin histogram pass (medians of %d rounds)\n", rdbench::kRounds);
    for (const rdbench::CountedMedians& at : medians) {
        const double pixels = double(at.count) * at.count;
        std::printf("  %3d x %-3d: ours %.2f us, histogram %.2f us; ratio ours/histogram %.2f\n", at.count, at.count,
                    pixels * rdbench::NanosecondsPer(at.ours) / 1e3, pixels * rdbench::NanosecondsPer(at.yardstick) / 1e3,
                    rdbench::Ratio(at.yardstick, at.ours));
    }
    benchmark::Shutdown();
    return 0;
}
