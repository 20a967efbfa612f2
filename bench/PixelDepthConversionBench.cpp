// Colour-depth conversion of a whole 1920 x 1080 frame, each pair beside QImage::convertToFormat
// on the same pixels (target: at most 1.5 x Qt's time) and beside a memcpy of the source frame.
// Times are wall-clock: Qt spreads a large conversion over its thread pool, ours run on the
// calling thread (QT_ONE_THREAD=1 in the environment holds Qt's pool to one thread). Qt's
// conversions make a new image each call, ours write into a buffer made once, as the recorder and
// the front buffer use them. Qt has no 4-bit format: reductions to 4 bits stand beside its 8-bit
// grey conversion, the widening from 4 bits beside memcpy only.
#include "support/RoundRates.h"

#include "gui/host/PixelDepthConversion.h"
#include "screen/CBitmapBuffer.h"

#include <QImage>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace pixeldepthconversionbench {
namespace {

using rdshared::CBitmapBuffer;

constexpr uint32_t kWidth = 1920, kHeight = 1080;

// One random frame per depth, made once and shared by ours, Qt and memcpy.
const CBitmapBuffer& Frame(uint32_t bitsPerPixel)
{
    // The map owns each frame until the program ends, so the references returned here and the
    // images Wrapped lays over the pixels stay valid while later depths are added.
    static std::map<uint32_t, std::unique_ptr<CBitmapBuffer>> frames;
    auto& frame = frames[bitsPerPixel];
    if (!frame) {
        frame = std::make_unique<CBitmapBuffer>(kWidth, kHeight, bitsPerPixel);
        // Seeding with the depth gives the same pixels on every run, so timings of separate runs
        // compare like with like.
        std::mt19937 random(bitsPerPixel);
        for (uint32_t i = 0; i < frame->GetByteSize(); ++i)
            frame->GetData()[i] = uint8_t(random());
    }
    return *frame;
}

// Maps a depth to the Qt format that stands for it, as a source layout or as a conversion target.
// BGR888 keeps blue in the first byte, as RGB32 does on a little-endian machine. A depth of 4
// falls to the default, grey.
QImage::Format QtFormat(uint32_t bitsPerPixel)
{
    switch (bitsPerPixel) {
    case 32: return QImage::Format_RGB32;
    case 24: return QImage::Format_BGR888;
    case 16: return QImage::Format_RGB555;
    case 8: return QImage::Format_Indexed8;
    default: return QImage::Format_Grayscale8;
    }
}

// The default 3-3-2 palette as Qt's colour table.
QList<QRgb> ColorTable()
{
    std::vector<uint8_t> palette;
    // Converting a single 8-bit pixel is enough: the call is made for the palette it leaves in the
    // vector, and the pixel itself is dropped.
    CBitmapBuffer probe(2, 1, 8), wide(2, 1, 32);
    rdgui::ConvertBitmapRect(probe, wide, CRect(0, 0, 1, 1), palette);
    QList<QRgb> table;
    // Entries are four bytes, blue first: bytes 10, 20, 30, 0 become qRgb(30, 20, 10). The bound i
    // + 3 stops before an incomplete last entry and yields an empty table for an empty palette.
    for (size_t i = 0; i + 3 < palette.size(); i += 4)
        table.append(qRgb(palette[i + 2], palette[i + 1], palette[i]));
    return table;
}

// Lays a QImage over the shared frame's pixels without copying them, passing the frame's own
// stride because Qt would otherwise assume rows aligned to 4 bytes.
QImage Wrapped(uint32_t bitsPerPixel)
{
    const CBitmapBuffer& frame = Frame(bitsPerPixel == 4 ? 8 : bitsPerPixel);
    QImage image(frame.GetData(), int(kWidth), int(kHeight), qsizetype(frame.GetStride()), QtFormat(bitsPerPixel));
    if (bitsPerPixel == 8)
        image.setColorTable(ColorTable());
    return image;
}

void Count(benchmark::State& state, uint32_t bitsPerPixel)
{
    // One iteration converts one frame, so items_per_second, the rate main reads back, is frames
    // per second. Bytes are those of the source frame, whatever the target depth.
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations()) * Frame(bitsPerPixel).GetByteSize());
}

template <uint32_t From, uint32_t To>
void BM_Ours(benchmark::State& state)
{
    const CBitmapBuffer& source = Frame(From);
    CBitmapBuffer target(kWidth, kHeight, To);
    // Kept outside the loop, so the vector is carried from one iteration to the next.
    std::vector<uint8_t> palette;
    const CRect all(0, 0, int32_t(kWidth), int32_t(kHeight));
    for (auto _ : state) {
        // Widening to 32 bits needs the palette for indexed sources; every smaller target goes
        // through the reducing call.
        const bool converted =
            To == 32 ? rdgui::ConvertBitmapRect(source, target, all, palette) : rdgui::ReduceBitmapRect(source, target, all);
        if (!converted) {
            state.SkipWithError("not converted");
            // Leaving here skips Count, so a failed run reports no rate of its own.
            return;
        }
        benchmark::DoNotOptimize(target.GetData());
        benchmark::ClobberMemory();
    }
    Count(state, From);
}

// To 4 bits Qt's nearest is its 8-bit grey.
template <uint32_t From, uint32_t To>
void BM_Qt(benchmark::State& state)
{
    const QImage source = Wrapped(From);
    const QList<QRgb> table = ColorTable();
    for (auto _ : state) {
        // Only an 8-bit target takes the colour table, built before the timed loop.
        // ThresholdDither picks the nearest colour without spreading the error to neighbouring
        // pixels.
        QImage converted = To == 8 ? source.convertToFormat(QImage::Format_Indexed8, table, Qt::ThresholdDither)
                                   : source.convertToFormat(QtFormat(To));
        benchmark::DoNotOptimize(converted.constBits());
    }
    Count(state, From);
}

template <uint32_t From>
void BM_Memcpy(benchmark::State& state)
{
    const CBitmapBuffer& source = Frame(From);
    CBitmapBuffer target(kWidth, kHeight, From);
    for (auto _ : state) {
        std::memcpy(target.GetData(), source.GetData(), source.GetByteSize());
        benchmark::DoNotOptimize(target.GetData());
        benchmark::ClobberMemory();
    }
    Count(state, From);
}

void BM_OursOpaque(benchmark::State& state)
{
    CBitmapBuffer target(kWidth, kHeight, 32);
    // SetAlphaOpaque writes in place, so it gets a private copy; run on the shared frame it would
    // change the source of the other 32-bit benchmarks.
    std::memcpy(target.GetData(), Frame(32).GetData(), target.GetByteSize());
    for (auto _ : state) {
        rdgui::SetAlphaOpaque(target.GetData(), target.GetByteSize());
        benchmark::DoNotOptimize(target.GetData());
        benchmark::ClobberMemory();
    }
    Count(state, 32);
}

void BM_QtOpaque(benchmark::State& state)
{
    const QImage source = Wrapped(32);
    for (auto _ : state) {
        // RGB32 ignores its alpha byte, so converting to ARGB32 makes Qt write an opaque one. The
        // source is const, which selects the overload that returns a new image.
        QImage converted = source.convertToFormat(QImage::Format_ARGB32);
        benchmark::DoNotOptimize(converted.constBits());
    }
    Count(state, 32);
}

struct Pair {
    const char* name;
    // Picks the memcpy result printed beside the pair. 4to32 holds 8, since main registers copies
    // for 32, 24, 16 and 8 bits only.
    uint32_t from;
    benchmark::internal::Function* ours;
    // Null where Qt has no counterpart; main then neither registers a Qt run nor prints a ratio.
    benchmark::internal::Function* qt;
};

const Pair kPairs[] = {
    {"32to16", 32, BM_Ours<32, 16>, BM_Qt<32, 16>}, {"32to8", 32, BM_Ours<32, 8>, BM_Qt<32, 8>},
    {"32to4", 32, BM_Ours<32, 4>, BM_Qt<32, 4>},    {"24to16", 24, BM_Ours<24, 16>, BM_Qt<24, 16>},
    {"24to8", 24, BM_Ours<24, 8>, BM_Qt<24, 8>},    {"24to4", 24, BM_Ours<24, 4>, BM_Qt<24, 4>},
    {"16to8", 16, BM_Ours<16, 8>, BM_Qt<16, 8>},    {"16to4", 16, BM_Ours<16, 4>, BM_Qt<16, 4>},
    {"8to4", 8, BM_Ours<8, 4>, BM_Qt<8, 4>},        {"4to32", 8, BM_Ours<4, 32>, nullptr},
    {"8to32", 8, BM_Ours<8, 32>, BM_Qt<8, 32>},     {"16to32", 16, BM_Ours<16, 32>, BM_Qt<16, 32>},
    {"24to32", 24, BM_Ours<24, 32>, BM_Qt<24, 32>}, {"opaque", 32, BM_OursOpaque, BM_QtOpaque},
};

// Turns a run-time depth into the matching template instance.
benchmark::internal::Function* MemcpyOf(uint32_t bitsPerPixel)
{
    switch (bitsPerPixel) {
    case 32: return BM_Memcpy<32>;
    case 24: return BM_Memcpy<24>;
    case 16: return BM_Memcpy<16>;
    default: return BM_Memcpy<8>;
    }
}

} // namespace
} // namespace pixeldepthconversionbench

int main(int argc, char** argv)
{
    using namespace pixeldepthconversionbench;
    benchmark::Initialize(&argc, argv);
    // Must precede the benchmarks, whose conversions run inside RunSpecifiedBenchmarks.
    rdgui::InitColorTables();
    // Only the variable's presence counts: QT_ONE_THREAD=0 also limits the pool.
    if (std::getenv("QT_ONE_THREAD"))
        QThreadPool::globalInstance()->setMaxThreadCount(1);
    std::vector<rdbench::RoundEntry> entries;
    // These names are the keys for the Median lookups below, so both places must build them alike.
    for (uint32_t depth : {32u, 24u, 16u, 8u})
        entries.push_back({"memcpy:" + std::to_string(depth), MemcpyOf(depth)});
    for (const Pair& pair : kPairs) {
        entries.push_back({std::string("ours:") + pair.name, pair.ours});
        if (pair.qt)
            entries.push_back({std::string("qt:") + pair.name, pair.qt});
    }
    rdbench::RegisterRounds(entries, [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
        // Real time, because CPU time of the calling thread would miss the work done on Qt's pool
        // threads.
        run.Unit(benchmark::kMillisecond)->MinTime(0.1)->UseRealTime();
    });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("1920 x 1080 frame, medians of %d rounds (ms a frame; ours at x of Qt's time, target 1.5 or less):\n",
                rdbench::kRounds);
    for (const Pair& pair : kPairs) {
        // Frames per second become nanoseconds per frame, then milliseconds: 500 frames a second
        // print as 2.000.
        const double ours = rdbench::NanosecondsPer(reporter.Median(std::string("ours:") + pair.name)) / 1e6;
        const double memcpy = rdbench::NanosecondsPer(reporter.Median("memcpy:" + std::to_string(pair.from))) / 1e6;
        if (!pair.qt) {
            std::printf("  %-7s ours %7.3f  memcpy %7.3f\n", pair.name, ours, memcpy);
            continue;
        }
        const double qt = rdbench::NanosecondsPer(reporter.Median(std::string("qt:") + pair.name)) / 1e6;
        // With ours at 1.2 ms and Qt at 1.0 ms the ratio prints as 1.20; a Qt time of zero prints
        // 0.00 instead of dividing by it.
        std::printf("  %-7s ours %7.3f  qt %7.3f  memcpy %7.3f  ours at %.2f x qt's time\n", pair.name, ours, qt, memcpy,
                    qt > 0 ? ours / qt : 0.0);
    }
    // The ratios are printed only; they do not affect the exit code.
    return 0;
}
