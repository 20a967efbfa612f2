// 60 frames of 1280 × 720 VP8 (made here with libvpx's encoder, a scrolling desktop-like
// picture) decoded by our decoder into a 32-bit screen beside a bare libvpx loop over the same
// frames with the same threads and post-processing. Ours adds the fragment bookkeeping and the
// conversion to 32-bit pixels; the bare loop leaves the frames in 4:2:0 planes.
#include "support/RoundRates.h"
#include "../tests/support/Vp8TestFrames.h"

#include "platform/FoundationServices.h"
#include "screen/CVP8VideoDecoder.h"

#include <benchmark/benchmark.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace vp8decodebench {
namespace {

constexpr uint32_t kWidth = 1280, kHeight = 720, kFrames = 60;

struct Fixture {
    std::vector<rdtest::Vp8Fragments> frames = rdtest::EncodeVp8(kWidth, kHeight, kFrames, 1, [](uint32_t i, vpx_image_t& image) {
        rdtest::FillPlane(image, 0, [i](uint32_t x, uint32_t y) {
            const uint32_t row = y + i * 4;
            return uint8_t((row / 12) % 4 == 0 && (x / 7) % 3 ? 30 : 200 - (x * 100 / kWidth));
        });
        rdtest::FillPlane(image, 1, [](uint32_t x, uint32_t) { return uint8_t(110 + x % 32); });
        rdtest::FillPlane(image, 2, [i](uint32_t, uint32_t y) { return uint8_t(140 - (y + i) % 24); });
    });
    std::shared_ptr<rdshared::CBitmapBuffer> screen = std::make_shared<rdshared::CBitmapBuffer>(kWidth, kHeight, 32);
    size_t bytes = 0;
    Fixture()
    {
        for (const auto& frame : frames)
            bytes += frame[0].size();
    }
};

Fixture& TheFixture()
{
    static Fixture fixture;
    return fixture;
}

void Ours(benchmark::State& state, const CRect& rect)
{
    Fixture& f = TheFixture();
    std::vector<rdhelper::ByteBuffer> data;
    for (const auto& frame : f.frames)
        data.emplace_back(frame[0].data(), uint32_t(frame[0].size()));
    for (auto _ : state) {
        rdshared::CVP8VideoDecoder decoder(kWidth, kHeight, false, 1);
        for (uint32_t i = 0; i < kFrames; ++i)
            decoder.Decode(f.screen, rect, data[i], i, 1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

void BM_Ours(benchmark::State& state) { Ours(state, CRect(0, 0, kWidth, kHeight)); }
// An empty video rectangle: the decoding alone, without the conversion to pixels.
void BM_OursNoPixels(benchmark::State& state) { Ours(state, CRect()); }

void BM_BareLibvpx(benchmark::State& state)
{
    Fixture& f = TheFixture();
    const uint32_t threads = rdplatform::getNumberOfPhysicalProcessors();
    for (auto _ : state) {
        vpx_codec_ctx_t codec;
        vpx_codec_dec_cfg_t cfg{threads, kWidth, kHeight};
        vpx_codec_dec_init(&codec, vpx_codec_vp8_dx(), &cfg, VPX_CODEC_USE_POSTPROC);
        vp8_postproc_cfg_t postproc{VP8_MFQE, 4, 0};
        if (uint64_t(threads) * rdplatform::getMaximumFrequencyOfProcessors() > 8000)
            postproc.post_proc_flag = VP8_MFQE | VP8_DEMACROBLOCK | VP8_DEBLOCK;
        vpx_codec_control(&codec, VP8_SET_POSTPROC, &postproc);
        for (const auto& frame : f.frames) {
            vpx_codec_decode(&codec, frame[0].data(), uint32_t(frame[0].size()), nullptr, 0);
            vpx_codec_iter_t iter = nullptr;
            benchmark::DoNotOptimize(vpx_codec_get_frame(&codec, &iter));
        }
        vpx_codec_destroy(&codec);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

} // namespace
} // namespace vp8decodebench

int main(int argc, char** argv)
{
    using namespace vp8decodebench;
    benchmark::Initialize(&argc, argv);
    TheFixture();
    const std::vector<rdbench::RoundEntry> entries = {
        {"ours", BM_Ours}, {"ours-without-pixels", BM_OursNoPixels}, {"bare-libvpx", BM_BareLibvpx}};
    rdbench::RegisterRounds(entries, [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
        run.Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();
    });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.Median("ours"), bare = reporter.Median("bare-libvpx");
    const double decodeOnly = reporter.Median("ours-without-pixels");
    std::printf("1280 x 720 VP8, %u frames (%zu bytes), medians of %d rounds: ours %.0f frames/s into 32-bit "
                "pixels (%.2f x), ours without the conversion %.0f frames/s (%.2f x), bare libvpx %.0f frames/s\n",
                kFrames, TheFixture().bytes, rdbench::kRounds, ours, bare > 0 ? ours / bare : 0.0, decodeOnly,
                bare > 0 ? decodeOnly / bare : 0.0, bare);
    return 0;
}
