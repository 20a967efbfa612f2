// Saving a 1920 x 1080 whiteboard picture as PNG (the desktop's pixels with the drawing, through a
// temporary file renamed when complete) beside zlib's compress2 at level 6 of the same pixels, in
// alternating batches (target: ours at most 1.5 x the yardstick, an "ours_over_yardstick" of 0.67
// or more). The difference is PNG's row filters, its chunks and the file.
#include "support/PairedBatches.h"

#include "ui/qt/sessionwidgets/WhiteboardPictureWriter.h"

#include <QGuiApplication>
#include <QString>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace whiteboardpngsavebench {
namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;

// A desktop as a screen shows one: flat panels and window areas, text-like runs of detail, and a
// few strokes of the drawing over them.
rdgui::WhiteboardScreenshot::Pixels Screen()
{
    rdgui::WhiteboardScreenshot::Pixels pixels;
    pixels.width = kWidth;
    pixels.height = kHeight;
    const std::size_t size = std::size_t(kWidth) * kHeight * 4;
    pixels.bytes.length = uint32_t(size);
    pixels.bytes.data = std::shared_ptr<uint8_t[]>(new uint8_t[size]);
    std::mt19937 random(7);
    uint8_t* const data = pixels.bytes.data.get();
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint32_t rgb = y < 32 ? 0x2e3440 : (x / 480 + y / 270) % 2 ? 0xeceff4 : 0xd8dee9;
            // Rows of glyph-like detail in the windows.
            if (y > 40 && (y / 16) % 3 == 0 && (random() & 7) == 0)
                rgb = 0x3b4252;
            // The drawing: a red outline and a blue stroke.
            if (((x == 300 || x == 301 || x == 900 || x == 901) && y > 200 && y < 600) ||
                ((y == 200 || y == 201 || y == 600 || y == 601) && x > 300 && x < 900))
                rgb = 0xcc0000;
            if (std::abs(int(y) - 700 - int(x % 200) / 4) < 3 && x > 1000)
                rgb = 0x0000cc;
            uint8_t* const pixel = data + (std::size_t(y) * kWidth + x) * 4;
            pixel[0] = uint8_t(rgb);
            pixel[1] = uint8_t(rgb >> 8);
            pixel[2] = uint8_t(rgb >> 16);
            pixel[3] = 0;
        }
    return pixels;
}

void BM_SavePngBesideCompress2(benchmark::State& state)
{
    const rdgui::WhiteboardScreenshot::Pixels pixels = Screen();
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "rd-whiteboard-png-bench";
    std::filesystem::create_directories(folder);
    const QString path = QString::fromStdString((folder / "screenshot.png").string());
    std::vector<uint8_t> compressed(compressBound(pixels.bytes.length));
    uLongf compressedLength = 0;
    bool failed = false;
    rdbench::RunPairedBatches(
        state, 1, int64_t(pixels.bytes.length),
        [&] { failed |= rdgui::WhiteboardPictureWriter::SavePng(pixels, path).has_value(); },
        [&] {
            compressedLength = uLongf(compressed.size());
            compress2(compressed.data(), &compressedLength, pixels.bytes.data.get(), pixels.bytes.length, 6);
            benchmark::DoNotOptimize(compressedLength);
        },
        rdbench::NoUntimedStep());
    if (failed)
        state.SkipWithError("the picture was not saved");
    // What the speed costs in size.
    std::error_code error;
    state.counters["png_bytes"] = double(std::filesystem::file_size(path.toStdString(), error));
    state.counters["compress2_bytes"] = double(compressedLength);
    std::filesystem::remove_all(folder);
}

BENCHMARK(BM_SavePngBesideCompress2)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

} // namespace
} // namespace whiteboardpngsavebench

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
