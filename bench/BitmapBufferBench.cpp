// Making and freeing a 1920 × 1080 32-bit pixel buffer, beside posix_memalign and free of the
// same 64-byte aligned block: the buffer adds only its shared ownership.
#include "support/RoundRates.h"

#include "screen/CBitmapBuffer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace bitmapbufferbench {
namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;

void BM_Ours(benchmark::State& state)
{
    for (auto _ : state) {
        rdshared::CBitmapBuffer buffer(kWidth, kHeight, 32);
        benchmark::DoNotOptimize(buffer.GetData());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_PosixMemalign(benchmark::State& state)
{
    for (auto _ : state) {
        void* block = nullptr;
        if (posix_memalign(&block, 64, size_t(kWidth) * 4 * kHeight) != 0) {
            state.SkipWithError("posix_memalign failed");
            return;
        }
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

} // namespace
} // namespace bitmapbufferbench

int main(int argc, char** argv)
{
    using namespace bitmapbufferbench;
    benchmark::Initialize(&argc, argv);
    const std::vector<rdbench::RoundEntry> entries = {{"ours", BM_Ours}, {"posix_memalign", BM_PosixMemalign}};
    rdbench::RegisterRounds(entries, [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
        run.Unit(benchmark::kNanosecond)->MinTime(0.2);
    });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.Median("ours"), yardstick = reporter.Median("posix_memalign");
    std::printf("1920 x 1080 x 32 buffer made and freed, medians of %d rounds: ours %.0f ns, posix_memalign %.0f ns, "
                "ours at %.2f x the yardstick's rate\n",
                rdbench::kRounds, ours > 0 ? 1e9 / ours : 0.0, yardstick > 0 ? 1e9 / yardstick : 0.0,
                yardstick > 0 ? ours / yardstick : 0.0);
    return 0;
}
