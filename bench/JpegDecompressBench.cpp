// A 1920 × 1080 JPEG (quality 75, made here with libjpeg's encoder) decoded into a 32-bit screen
// by our decompressor beside TurboJPEG's tjDecompress2 decoding the same bytes into a buffer of
// the same stride and pixel order. Target: ours at 0.9 × the yardstick's rate or better.
#include "support/RoundRates.h"
#include "../tests/support/JpegTestImages.h"

#include "screen/CJPEGDecompressor.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace jpegdecompressbench {
namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;

// A desktop-like picture: flat panels, gradients and text-sized detail.
rdtest::TestImage Desktop()
{
    rdtest::TestImage image{kWidth, kHeight, 3, {}};
    image.pixels.resize(size_t(kWidth) * kHeight * 3);
    uint32_t state = 2463534242u;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint8_t* p = image.pixels.data() + (size_t(y) * kWidth + x) * 3;
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const bool text = (y / 14) % 3 == 0 && (x / 400) % 2 == 0 && (state & 3) == 0;
            p[0] = text ? 20 : uint8_t(x * 255 / kWidth);
            p[1] = text ? 20 : uint8_t(y * 255 / kHeight);
            p[2] = text ? 20 : uint8_t(((x / 64) + (y / 64)) % 2 ? 200 : 120);
        }
    return image;
}

struct Fixture {
    std::vector<uint8_t> jpeg = rdtest::EncodeJpeg(Desktop(), 75, false);
    std::shared_ptr<rdshared::CBitmapBuffer> screen = std::make_shared<rdshared::CBitmapBuffer>(kWidth, kHeight, 32);
    tjhandle turbo = tjInitDecompress();
};

Fixture& TheFixture()
{
    static Fixture fixture;
    return fixture;
}

void BM_Ours(benchmark::State& state)
{
    Fixture& f = TheFixture();
    rdshared::CJPEGDecompressor decompressor(false);
    for (auto _ : state) {
        if (!decompressor.Read(*f.screen, CRect(0, 0, kWidth - 1, kHeight - 1), f.jpeg.data(), uint32_t(f.jpeg.size()),
                               false)) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_TjDecompress2(benchmark::State& state)
{
    Fixture& f = TheFixture();
    for (auto _ : state) {
        if (tjDecompress2(f.turbo, f.jpeg.data(), (unsigned long)f.jpeg.size(), f.screen->GetData(), int(kWidth),
                          int(f.screen->GetStride()), int(kHeight), TJPF_BGRA, 0) != 0) {
            state.SkipWithError("tjDecompress2 failed");
            return;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

} // namespace
} // namespace jpegdecompressbench

int main(int argc, char** argv)
{
    using namespace jpegdecompressbench;
    benchmark::Initialize(&argc, argv);
    TheFixture();
    const std::vector<rdbench::RoundEntry> entries = {{"ours", BM_Ours}, {"tjDecompress2", BM_TjDecompress2}};
    rdbench::RegisterRounds(entries, [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
        run.Unit(benchmark::kMillisecond)->MinTime(0.5);
    });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.Median("ours"), yardstick = reporter.Median("tjDecompress2");
    std::printf("1920 x 1080 JPEG (%zu bytes) to 32-bit pixels, medians of %d rounds: ours %.2f ms, "
                "tjDecompress2 %.2f ms, ours at %.2f x the yardstick's rate (target 0.9)\n",
                TheFixture().jpeg.size(), rdbench::kRounds, ours > 0 ? 1e3 / ours : 0.0,
                yardstick > 0 ? 1e3 / yardstick : 0.0, yardstick > 0 ? ours / yardstick : 0.0);
    return 0;
}
