// The camera path's 640 × 480 conversions, each beside its yardstick in the same rounds: YUY2 to
// YV12 (what every camera picture goes through) and YV12 to RGB_32 (a decoded picture for a view)
// beside memcpy of the larger of the two pictures (the YUY2 input, the RGB_32 output); MJPG to YV12 (Jpg2Yv12) beside a plain libjpeg
// decode of the same camera-like image to RGB scanlines. Targets: each under 1 ms, within 3 × its yardstick.
#include "support/RoundRates.h"
#include "../tests/support/JpegTestImages.h"

#include "media/video/CVideoFrame.h"

#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace videoconversionbench {
namespace {

using rdmultimedia::CVideoFrame;
using rdmultimedia::VideoFormat;

constexpr uint32_t kWidth = 640, kHeight = 480;

VideoFormat FormatOf(uint32_t pixelFormat, uint32_t bits)
{
    VideoFormat format;
    format.pixelFormat = pixelFormat;
    format.width = kWidth;
    format.height = kHeight;
    format.bitsPerPixel = bits;
    return format;
}

// What a camera sees more than noise: soft shading, a few edges and a little grain.
rdtest::TestImage CameraLike()
{
    rdtest::TestImage image{kWidth, kHeight, 3, {}};
    uint32_t state = 2463534242u;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            state = state * 1664525u + 1013904223u;
            const int grain = int(state >> 30);
            const bool face = (x - 320) * (x - 320) + (y - 220) * (y - 220) < 120 * 120;
            image.pixels.push_back(uint8_t((face ? 210 : 60 + x / 8) + grain));
            image.pixels.push_back(uint8_t((face ? 170 : 70 + y / 6) + grain));
            image.pixels.push_back(uint8_t((face ? 140 : 110) + grain));
        }
    return image;
}

struct Fixture {
    std::vector<uint8_t> yuy2 = std::vector<uint8_t>(kWidth * kHeight * 2);
    std::vector<uint8_t> yv12 = std::vector<uint8_t>(kWidth * kHeight * 3 / 2);
    std::vector<uint8_t> jpeg;
    Fixture()
    {
        for (size_t i = 0; i < yuy2.size(); ++i)
            yuy2[i] = uint8_t(i * 31 + i / 1280);
        for (size_t i = 0; i < yv12.size(); ++i)
            yv12[i] = uint8_t(i * 17 + i / 640);
        jpeg = rdtest::EncodeJpeg(CameraLike(), 75, false);
    }
};

const Fixture& TheFixture()
{
    static const Fixture fixture;
    return fixture;
}

void Convert(benchmark::State& state, const std::vector<uint8_t>& bytes, uint32_t from, uint32_t bits, uint32_t to)
{
    CVideoFrame source(FormatOf(from, bits), bytes.data(), uint32_t(bytes.size()), false);
    CVideoFrame destination(to);
    destination.ConvertFrom(source);
    for (auto _ : state) {
        destination.ConvertFrom(source);
        benchmark::DoNotOptimize(destination.GetData());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void Copy(benchmark::State& state, size_t bytes)
{
    std::vector<uint8_t> from(bytes, 0x5A), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Yuy2ToYv12(benchmark::State& s) { Convert(s, TheFixture().yuy2, rdmultimedia::RDC_YUY2, 16, rdmultimedia::RDC_YV12); }
void BM_Yuy2Memcpy(benchmark::State& s) { Copy(s, kWidth * kHeight * 2); }
void BM_Yv12ToRgb32(benchmark::State& s) { Convert(s, TheFixture().yv12, rdmultimedia::RDC_YV12, 12, rdmultimedia::RDC_RGB_32); }
void BM_Rgb32Memcpy(benchmark::State& s) { Copy(s, kWidth * kHeight * 4); }
void BM_Jpg2Yv12(benchmark::State& s) { Convert(s, TheFixture().jpeg, rdmultimedia::RDC_MJPG, 12, rdmultimedia::RDC_YV12); }

void BM_LibjpegDecode(benchmark::State& state)
{
    const auto& jpeg = TheFixture().jpeg;
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    std::vector<uint8_t> picture(kWidth * kHeight * 3);
    for (auto _ : state) {
        jpeg_mem_src(&info, jpeg.data(), jpeg.size());
        jpeg_read_header(&info, TRUE);
        info.out_color_space = JCS_RGB;
        info.dct_method = JDCT_IFAST;
        jpeg_start_decompress(&info);
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = picture.data() + size_t(info.output_scanline) * kWidth * 3;
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
        benchmark::ClobberMemory();
    }
    jpeg_destroy_decompress(&info);
    state.SetItemsProcessed(state.iterations());
}

} // namespace
} // namespace videoconversionbench

int main(int argc, char** argv)
{
    using namespace videoconversionbench;
    benchmark::Initialize(&argc, argv);
    TheFixture();
    const std::vector<rdbench::RoundEntry> entries = {
        {"YUY2 to YV12", BM_Yuy2ToYv12}, {"memcpy of YUY2 bytes", BM_Yuy2Memcpy},
        {"YV12 to RGB_32", BM_Yv12ToRgb32}, {"memcpy of RGB_32 bytes", BM_Rgb32Memcpy},
        {"Jpg2Yv12", BM_Jpg2Yv12}, {"libjpeg decode", BM_LibjpegDecode}};
    rdbench::RegisterRounds(entries, [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
        run.Unit(benchmark::kMicrosecond)->MinTime(0.3);
    });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const struct {
        const char* ours;
        const char* yardstick;
    } pairs[] = {{"YUY2 to YV12", "memcpy of YUY2 bytes"},
                 {"YV12 to RGB_32", "memcpy of RGB_32 bytes"},
                 {"Jpg2Yv12", "libjpeg decode"}};
    for (const auto& pair : pairs) {
        const double ours = reporter.Median(pair.ours), yardstick = reporter.Median(pair.yardstick);
        const double ratio = rdbench::Ratio(yardstick, ours);
        std::printf("640 x 480 %s: %.1f us, %s %.1f us, %.2f x the yardstick's time (target under 1000 us and 3 x): %s\n",
                    pair.ours, rdbench::NanosecondsPer(ours) / 1e3, pair.yardstick,
                    rdbench::NanosecondsPer(yardstick) / 1e3, ratio,
                    ratio > 0 && ratio <= 3.0 && rdbench::NanosecondsPer(ours) < 1e6 ? "met" : "NOT met");
    }
    return 0;
}
