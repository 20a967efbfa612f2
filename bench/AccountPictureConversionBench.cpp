// The worst case of turning a picture into the account picture's upload: a 2048 × 2048 picture of
// noise, the content JPEG compresses worst, so that the most attempts are made (noise fits 1 MiB
// only at a low quality), beside TurboJPEG's tjCompress2 compressing the same pixels eight times at
// quality 70 with the same sampling. Target: ours within 1.2 × the yardstick's time.
#include "support/RoundRates.h"

#include "ui/qt/account/AccountPictureUploadData.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <QImage>

#include <cstdio>
#include <vector>

namespace accountpictureconversionbench {
namespace {

constexpr int kSide = 2048;
constexpr int kAttempts = 8;

struct Fixture {
    Fixture()
    {
        uint32_t state = 2463534242u;
        for (int y = 0; y < kSide; ++y) {
            auto* line = reinterpret_cast<uint32_t*>(picture.scanLine(y));
            for (int x = 0; x < kSide; ++x) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                line[x] = 0xff000000u | (state & 0xffffffu);
            }
        }
    }
    QImage picture{kSide, kSide, QImage::Format_RGB32};
    tjhandle turbo = tjInitCompress();
    rdgui::PictureErrorCode result = rdgui::PictureErrorCode::NoError;
    unsigned long smallest = 0;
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
        const rdgui::AccountPictureUploadData data = rdgui::AccountPictureDataToUpload(f.picture);
        f.result = data.error;
        benchmark::DoNotOptimize(data);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_TjCompress2(benchmark::State& state)
{
    Fixture& f = TheFixture();
    for (auto _ : state) {
        for (int i = 0; i < kAttempts; ++i) {
            unsigned char* out = nullptr;
            unsigned long size = 0;
            if (tjCompress2(f.turbo, f.picture.constBits(), kSide, int(f.picture.bytesPerLine()), kSide, TJPF_BGRX,
                            &out, &size, TJSAMP_420, 70, TJFLAG_FASTDCT) != 0) {
                state.SkipWithError("tjCompress2 failed");
                tjFree(out);
                return;
            }
            f.smallest = size;
            tjFree(out);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

} // namespace
} // namespace accountpictureconversionbench

int main(int argc, char** argv)
{
    using namespace accountpictureconversionbench;
    benchmark::Initialize(&argc, argv);
    TheFixture();
    // The attempts that the conversion makes for this picture: the first quality that fits ends them.
    int attempts = 1;
    if (rdgui::EncodeAccountPictureJpeg(TheFixture().picture, rdgui::accountpictureupload::kDefaultQuality).size() >
        rdgui::accountpictureupload::kLargestData)
        for (const int quality : rdgui::accountpictureupload::kRetryQualities) {
            ++attempts;
            if (rdgui::EncodeAccountPictureJpeg(TheFixture().picture, quality).size() <=
                rdgui::accountpictureupload::kLargestData)
                break;
        }
    const std::vector<rdbench::RoundEntry> entries = {{"ours", BM_Ours}, {"tjCompress2", BM_TjCompress2}};
    rdbench::RegisterRounds(entries, [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
        run.Unit(benchmark::kMillisecond)->MinTime(1.0);
    });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.Median("ours"), yardstick = reporter.Median("tjCompress2");
    std::printf("2048 x 2048 noise, %d attempts (ours ends in code %d), medians of %d rounds: ours %.1f ms, "
                "tjCompress2 x8 at 70 %.1f ms, ours at %.2f x the yardstick's time (target 1.2 or less)\n",
                attempts, int(TheFixture().result), rdbench::kRounds, rdbench::NanosecondsPer(ours) / 1e6,
                rdbench::NanosecondsPer(yardstick) / 1e6, rdbench::Ratio(yardstick, ours));
    return 0;
}
