// The update encoder on a 1024 × 768 region of a 32-bit screen, beside zlib's compress2 at level 1
// of the same pixels, in megapixels a second: 60 colours in runs as text and flat areas give them
// (palette indexes in the 128-code), 200 colours (indexes in the marker code) and a photo-like
// region of many colours at quality 100 (raw pixels in the marker code).
#include "support/RoundRates.h"

#include "screen/BitmapHelper.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace createupdatebench {
namespace {

constexpr uint32_t kWidth = 1024, kHeight = 768;
constexpr size_t kPixels = size_t(kWidth) * kHeight;

// The colour count picks the pattern: 0 fills the region with gradients, any other number draws
// runs of that many colours at most.
struct Region {
    explicit Region(uint32_t colours) : bitmap(kWidth, kHeight, 32)
    {
        // The seed is fixed and not zero, so each run encodes the same pixels; xorshift would stay
        // at zero for ever. The run state lives outside the row loop, so a run may carry on into
        // the next row.
        uint32_t state = 2463534242u, index = 0, left = 0;
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) {
                uint32_t pixel;
                if (colours == 0) {
                    // The terms outgrow eight bits and overlap: at x = 1023, y = 767 the first is
                    // 3836, whose upper bits land in the alpha byte that is already all ones.
                    pixel = 0xFF000000u | (x * 3 + y) << 16 | (y * 5 ^ x) << 8 | ((x + y) & 0xFF);
                } else {
                    if (left == 0) {
                        state ^= state << 13;
                        state ^= state >> 17;
                        state ^= state << 5;
                        // Runs are 1 to 24 pixels long; the colour comes from higher bits of the
                        // same random number.
                        left = 1 + state % 24;
                        index = (state >> 8) % colours;
                    }
                    --left;
                    // The factor is odd, so different indexes give different low 24 bits even when
                    // the product overflows them: index 199 gives 0x0258E871, and the pixel
                    // becomes 0xFF58E871.
                    pixel = 0xFF000000u | index * 0x030507u;
                }
                std::memcpy(bitmap.GetData() + size_t(y) * bitmap.GetStride() + size_t(x) * 4, &pixel, 4);
            }
    }
    rdshared::CBitmapBuffer bitmap;
};

// Each region is built on the first call and then shared by the update and zlib rows, so both work
// on the same pixels.
Region& Text() { static Region r(60); return r; }
Region& Many() { static Region r(200); return r; }
Region& Photo() { static Region r(0); return r; }

void Encode(benchmark::State& state, Region& region)
{
    size_t bytes = 0;
    for (auto _ : state) {
        const rdshared::EncodedUpdate update =
            rdshared::BitmapHelper::CreateUpdate(region.bitmap, region.bitmap.GetRect(), 100);
        bytes = update.buffer->GetLength();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = double(bytes);
    // Items are pixels, which makes the items_per_second that main reads a pixel rate.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPixels));
}

void Deflate(benchmark::State& state, Region& region)
{
    // Room for the worst case, so incompressible pixels cannot make compress2 run out of output
    // space.
    std::vector<uint8_t> out(compressBound(uLong(kPixels * 4)));
    uLongf length = 0;
    for (auto _ : state) {
        // compress2 overwrites the length with the compressed size, so the full capacity must be
        // set again before each call.
        length = uLongf(out.size());
        // Reads 3,145,728 bytes in one block, which relies on rows of exactly 4096 bytes without
        // padding.
        if (compress2(out.data(), &length, region.bitmap.GetData(), uLong(kPixels * 4), 1) != Z_OK) {
            state.SkipWithError("compress2 failed");
            return;
        }
        benchmark::DoNotOptimize(length);
    }
    state.counters["bytes"] = double(length);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPixels));
}

void BM_TextUpdate(benchmark::State& state) { Encode(state, Text()); }
void BM_TextZlib(benchmark::State& state) { Deflate(state, Text()); }
void BM_ManyUpdate(benchmark::State& state) { Encode(state, Many()); }
void BM_ManyZlib(benchmark::State& state) { Deflate(state, Many()); }
void BM_PhotoUpdate(benchmark::State& state) { Encode(state, Photo()); }
void BM_PhotoZlib(benchmark::State& state) { Deflate(state, Photo()); }

} // namespace
} // namespace createupdatebench

int main(int argc, char** argv)
{
    using namespace createupdatebench;
    benchmark::Initialize(&argc, argv);
    // Builds the regions now, so that no timed run pays for filling them.
    Text();
    Many();
    Photo();
    // The report below puts these names together from a prefix and "-update" or "-zlib1", so both
    // places must change together.
    const std::vector<rdbench::RoundEntry> entries = {
        {"text-update", BM_TextUpdate},   {"text-zlib1", BM_TextZlib},   {"many-update", BM_ManyUpdate},
        {"many-zlib1", BM_ManyZlib},      {"photo-update", BM_PhotoUpdate}, {"photo-zlib1", BM_PhotoZlib},
    };
    rdbench::RegisterRounds(entries, [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
        run.Unit(benchmark::kMillisecond)->MinTime(0.2);
    });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto mpx = [&](const std::string& name) { return reporter.Median(name) / 1e6; };
    std::printf("CreateUpdate of a 1024 x 768 x 32 region at quality 100 (medians of %d rounds, Mpx/s)\n",
                rdbench::kRounds);
    for (const char* name : {"text", "many", "photo"})
        std::printf("  %-6s CreateUpdate %7.1f Mpx/s beside compress2 level 1 %7.1f Mpx/s; ratio %.2f\n", name,
                    mpx(std::string(name) + "-update"), mpx(std::string(name) + "-zlib1"),
                    rdbench::Ratio(mpx(std::string(name) + "-update"), mpx(std::string(name) + "-zlib1")));
    benchmark::Shutdown();
    return 0;
}
