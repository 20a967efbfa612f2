// Counting the colours of 64 x 64 tiles the way the tile encoder does (insert every pixel, stop
// at 256 colours), then looking every pixel up, beside std::unordered_map doing the same. Tiles of
// 2, 40 and 200 colours stand for text, flat areas and gradients.
#include "support/RoundRates.h"

#include "screen/CColorHash.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <unordered_map>
#include <vector>

namespace ccolorhashbench {
namespace {

constexpr uint32_t kTilePixels = 64 * 64;

std::vector<uint32_t> Tile(uint32_t colours)
{
    std::vector<uint32_t> pixels(kTilePixels);
    uint32_t state = 0x13579BDF + colours;
    for (uint32_t& pixel : pixels) {
        state = state * 1664525u + 1013904223u;
        pixel = 0xFF000000u | ((state >> 8) % colours) * 0x010203u;
    }
    return pixels;
}

void BM_Ours(benchmark::State& state)
{
    const std::vector<uint32_t> pixels = Tile(uint32_t(state.range(0)));
    rdshared::CColorHash hash;
    for (auto _ : state) {
        hash.Reset();
        for (const uint32_t pixel : pixels)
            if (hash.Insert(pixel) >= 256)
                break;
        int64_t sum = 0;
        for (const uint32_t pixel : pixels)
            sum += hash.Find(pixel);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kTilePixels);
}

void BM_UnorderedMap(benchmark::State& state)
{
    const std::vector<uint32_t> pixels = Tile(uint32_t(state.range(0)));
    std::unordered_map<uint32_t, int32_t> map;
    map.reserve(512);
    for (auto _ : state) {
        map.clear();
        for (const uint32_t pixel : pixels)
            if (map.emplace(pixel, int32_t(map.size())).first, map.size() >= 256)
                break;
        int64_t sum = 0;
        for (const uint32_t pixel : pixels) {
            const auto found = map.find(pixel);
            sum += found == map.end() ? -1 : found->second;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kTilePixels);
}

} // namespace
} // namespace ccolorhashbench

int main(int argc, char** argv)
{
    using namespace ccolorhashbench;
    benchmark::Initialize(&argc, argv);
    const std::vector<int> counts = {2, 40, 200};
    const auto medians = rdbench::RunBesideYardstickByCount(counts, "unordered_map", BM_Ours, BM_UnorderedMap,
                                                            [](benchmark::internal::Benchmark& run) { run.MinTime(0.1); });
    std::printf("Colour table of a 64 x 64 tile, insert then find every pixel (medians of %d rounds, ns per pixel)\n",
                rdbench::kRounds);
    for (const auto& m : medians)
        std::printf("  %3d colours: ours %.2f beside unordered_map %.2f; ratio %.2f\n", m.count,
                    rdbench::NanosecondsPer(m.ours), rdbench::NanosecondsPer(m.yardstick),
                    rdbench::Ratio(rdbench::NanosecondsPer(m.ours), rdbench::NanosecondsPer(m.yardstick)));
    benchmark::Shutdown();
    return 0;
}
