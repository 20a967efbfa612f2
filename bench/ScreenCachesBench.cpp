// Storing a 1280 x 720 window of a 1920 x 1080 32-bit screen in the window cache and restoring
// it, beside the row-by-row memcpy that either step needs at least.
#include "support/RoundRates.h"

#include "screen/CCacheSet.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace screencachesbench {
namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;
const CRect kWindow(100, 100, 1380, 819); // 1280 columns, rows 100 to 819 both included
// Both must follow kWindow: 5,120 bytes by 720 rows make the 3,686,400 bytes that all three
// benchmarks count per pass.
constexpr uint32_t kRowBytes = 1280 * 4, kRows = 720;

// The bitmap is given the address of the pixels, so pixels must stay declared before it. The copy
// holds the window alone, its rows packed without gaps.
struct Screen {
    Screen()
        : pixels(size_t(kWidth) * kHeight, 0xFF336699u),
          bitmap(reinterpret_cast<uint8_t*>(pixels.data()), kWidth, kHeight, 32, kWidth * 4),
          copy(size_t(kRowBytes) * kRows)
    {
    }
    std::vector<uint32_t> pixels;
    rdshared::CBitmapBuffer bitmap;
    std::vector<uint8_t> copy;
    rdshared::CCacheSet caches;
};

Screen& TheScreen()
{
    static Screen screen;
    return screen;
}

// Every pass stores under id 1 again, so only the first one meets an unused id. BM_Restore keeps
// to id 2, apart from this entry.
void BM_Store(benchmark::State& state)
{
    Screen& s = TheScreen();
    for (auto _ : state) {
        s.caches.GetWindowCache()->Store(1, kWindow, s.bitmap);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kRowBytes * kRows);
}

void BM_Restore(benchmark::State& state)
{
    Screen& s = TheScreen();
    // Restoring needs an entry to read, so one is stored first, outside the timed loop.
    s.caches.GetWindowCache()->Store(2, kWindow, s.bitmap);
    for (auto _ : state) {
        // The window goes back to the place it was taken from, so the screen looks the same after
        // each pass.
        s.caches.GetWindowCache()->Restore(2, kWindow, s.bitmap);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kRowBytes * kRows);
}

void BM_RowMemcpy(benchmark::State& state)
{
    Screen& s = TheScreen();
    // Row 100, column 100, the top left corner of kWindow: (100 * 1920 + 100) * 4 = 768,400 bytes
    // into the screen.
    const uint8_t* from = reinterpret_cast<const uint8_t*>(s.pixels.data()) + (size_t(100) * kWidth + 100) * 4;
    for (auto _ : state) {
        // The source advances by a screen row of 7,680 bytes and the target by a window row of
        // 5,120, so one memcpy over the whole window wouldn't do.
        for (uint32_t y = 0; y < kRows; ++y)
            std::memcpy(s.copy.data() + size_t(y) * kRowBytes, from + size_t(y) * kWidth * 4, kRowBytes);
        benchmark::ClobberMemory();
    }
    // Counts the same bytes as the store and restore benchmarks, so the three rates compare
    // directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * kRowBytes * kRows);
}

} // namespace
} // namespace screencachesbench

int main(int argc, char** argv)
{
    using namespace screencachesbench;
    benchmark::Initialize(&argc, argv);
    // Fills the screen before the first benchmark, so no round pays for it.
    TheScreen();
    const std::vector<rdbench::RoundEntry> entries = {
        {"store", BM_Store}, {"restore", BM_Restore}, {"memcpy", BM_RowMemcpy}};
    rdbench::RegisterRounds(entries, [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
        run.Unit(benchmark::kMicrosecond)->MinTime(0.2);
    });
    rdbench::RateReporter reporter("bytes_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Valid only after the benchmarks have run, as it reads the reporter's medians. A rate of
    // 3,686,400,000 bytes/s gives 1 ms per window; without a positive rate it gives 0.
    const auto ms = [&](const char* name) {
        const double rate = reporter.Median(name);
        return rate > 0 ? 1e3 * double(kRowBytes) * kRows / rate : 0.0;
    };
    std::printf("A 1280 x 720 window of a 32-bit screen (medians of %d rounds, ms)\n", rdbench::kRounds);
    std::printf("  store %.3f, restore %.3f beside row memcpy %.3f; ratios %.2f, %.2f\n", ms("store"), ms("restore"),
                ms("memcpy"), rdbench::Ratio(ms("store"), ms("memcpy")), rdbench::Ratio(ms("restore"), ms("memcpy")));
    benchmark::Shutdown();
    return 0;
}
