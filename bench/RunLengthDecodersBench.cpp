// The run-length decoders over a 1920 × 1080 update of mostly runs (runs of 40 to 300 pixels with
// two lone pixels between them, as flat desktop areas give), checks included, beside memset and
// memcpy of the same pixel bytes. Target: within 2 × of them.
#include "support/RoundRates.h"

#include "screen/RunLengthDecoders.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace runlengthdecodersbench {
namespace {

// kPixels is 2,073,600 and counts both the pixels one decode must fill and the bytes of the 8-bit
// plane.
constexpr uint32_t kWidth = 1920, kHeight = 1080, kPixels = kWidth * kHeight;
// The values from MakeRuns stay at or below 0x7F, so a lone pixel can never be taken for this
// escape byte.
constexpr uint8_t kEscape8 = 0xFE;
constexpr uint32_t kEscape32 = 0x7693B09E;

// Run lengths and values of a repeatable pseudo-random screen of mostly runs.
struct Runs {
    // Parallel arrays: values[i] is the pixel value of the run of lengths[i] pixels, so both must
    // grow together.
    std::vector<uint32_t> lengths, values;
};

// Each pass adds three entries, one long run and two lone pixels, until the screen is covered. The
// last group isn't cut to fit, so the lengths can add up to as much as 301 pixels more than
// kPixels.
Runs MakeRuns()
{
    Runs runs;
    // The seed is fixed, so every start of the program gets the same screen. It must not be zero:
    // the shifts and XORs below would keep a zero state at zero for good.
    uint32_t state = 2463534242u, covered = 0;
    while (covered < kPixels) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The remainder is 0 to 260, which gives 40 to 300 pixels. A long run therefore never has
        // length 1, the length by which the encoders below recognise a lone pixel.
        const uint32_t run = 40 + state % 261;
        runs.lengths.insert(runs.lengths.end(), {run, 1, 1});
        // Seven bits per value keep the top bit free for HighBit and every value a valid index
        // into the palette of 128 entries.
        runs.values.insert(runs.values.end(), {state >> 8 & 0x7F, state >> 16 & 0x7F, state >> 24 & 0x7F});
        covered += run + 2;
    }
    return runs;
}

// 8-bit escape code: counts of at most 255 per run.
std::vector<uint8_t> Escape8(const Runs& runs)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < runs.lengths.size(); ++i) {
        const auto value = uint8_t(runs.values[i]);
        if (runs.lengths[i] == 1) {
            out.push_back(value);
            continue;
        }
        // The count is a single byte, so longer runs are split: 300 pixels become one code of 255
        // and one of 45.
        for (uint32_t left = runs.lengths[i]; left; left -= std::min<uint32_t>(left, 255))
            out.insert(out.end(), {kEscape8, value, uint8_t(std::min<uint32_t>(left, 255))});
    }
    return out;
}

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    // Lowest byte first, whatever the byte order of the machine.
    for (int b = 0; b < 4; ++b)
        out.push_back(uint8_t(v >> (8 * b)));
}

// A lone pixel takes 4 bytes and a run 12. The count has 32 bits here, so no run needs splitting.
std::vector<uint8_t> Escape32(const Runs& runs)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < runs.lengths.size(); ++i) {
        // The value fills the low byte only: 0x41 gives 0x00336641. The top byte stays 0, so no
        // pixel can equal kEscape32, whose top byte is 0x76.
        const uint32_t value = 0x00336600u | runs.values[i];
        if (runs.lengths[i] == 1) {
            Put32(out, value);
        } else {
            Put32(out, kEscape32);
            Put32(out, value);
            Put32(out, runs.lengths[i]);
        }
    }
    return out;
}

// The top bit of the value byte marks a run, so a run code takes two bytes instead of the three of
// Escape8. Value 0x41 over 300 pixels becomes C1 FF C1 2D.
std::vector<uint8_t> HighBit(const Runs& runs)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < runs.lengths.size(); ++i) {
        const auto value = uint8_t(runs.values[i]);
        if (runs.lengths[i] == 1) {
            out.push_back(value);
            continue;
        }
        for (uint32_t left = runs.lengths[i]; left; left -= std::min<uint32_t>(left, 255))
            out.insert(out.end(), {uint8_t(0x80 | value), uint8_t(std::min<uint32_t>(left, 255))});
    }
    return out;
}

// Members are initialised in the order of their declaration: runs must stay before the streams
// encoded from it, and plane and colours before the bitmaps that are given their data().
struct Screen {
    Screen()
        : runs(MakeRuns()), escape8(Escape8(runs)), escape32(Escape32(runs)), highBit(HighBit(runs)),
          plane(kPixels), colours(kPixels * 4), source(kPixels * 4, 0x5A),
          planeBitmap(plane.data(), kWidth, kHeight, 8, kWidth),
          colourBitmap(colours.data(), kWidth, kHeight, 32, kWidth * 4)
    {
        // The product reaches at most 0x7FFF7D, at index 127, so it never touches the top byte,
        // which stays 0xFF.
        for (uint32_t i = 0; i < 128; ++i)
            palette[i] = 0xFF000000u | i * 0x010203u;
    }
    Runs runs;
    std::vector<uint8_t> escape8, escape32, highBit;
    std::vector<uint8_t> plane, colours, source;
    rdshared::CBitmapBuffer planeBitmap, colourBitmap;
    uint32_t palette[128];
};

Screen& TheScreen()
{
    static Screen screen;
    return screen;
}

const CRect kRegion(0, 0, int32_t(kWidth) - 1, int32_t(kHeight) - 1);

// pixelBytes is the size of a decoded pixel, not of its code. Rates thus count output bytes, which
// makes a decoder comparable with memset and memcpy over the same pixels.
template <class Decode>
void Run(benchmark::State& state, uint32_t pixelBytes, Decode decode)
{
    for (auto _ : state) {
        // A failed decode leaves before any bytes are counted, so it can't pass for a fast one.
        if (!decode()) {
            state.SkipWithError("update not decoded whole");
            return;
        }
        // Makes the compiler treat the written pixels as read, so it can't drop the writes.
        benchmark::ClobberMemory();
    }
    // The product needs 64 bits: at 4 bytes per pixel, 259 iterations already pass the range of a
    // signed 32-bit integer.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPixels) * pixelBytes);
}

void BM_Escape8(benchmark::State& state)
{
    Screen& s = TheScreen();
    Run(state, 1, [&] {
        return rdshared::RLE_Decode(kRegion, s.planeBitmap, s.escape8.data(), uint32_t(s.escape8.size()), 1, 0,
                                    static_cast<const uint8_t*>(nullptr), 0, kEscape8);
    });
}

void BM_Escape32(benchmark::State& state)
{
    Screen& s = TheScreen();
    Run(state, 4, [&] {
        return rdshared::RLE_Decode(kRegion, s.colourBitmap, s.escape32.data(), uint32_t(s.escape32.size()), 1, 0,
                                    static_cast<const uint32_t*>(nullptr), 0, kEscape32);
    });
}

// One-byte codes are expanded through the palette to 32-bit pixels, hence 4 bytes per pixel here
// and the 32-bit yardsticks in the table of main.
void BM_HighBit32(benchmark::State& state)
{
    Screen& s = TheScreen();
    Run(state, 4, [&] {
        return rdshared::RLE_Decode128(kRegion, s.colourBitmap, s.highBit.data(), uint32_t(s.highBit.size()), 1, 0,
                                       s.palette, sizeof s.palette);
    });
}

void BM_Memset8(benchmark::State& state)
{
    Screen& s = TheScreen();
    uint8_t v = 0;
    // memset returns its destination, so the comparison only supplies the bool that Run expects.
    // The fill byte changes with each pass and wraps from 255 to 0.
    Run(state, 1, [&] { return std::memset(s.plane.data(), v++, kPixels) != nullptr; });
}

void BM_Memset32(benchmark::State& state)
{
    Screen& s = TheScreen();
    uint8_t v = 0;
    Run(state, 4, [&] { return std::memset(s.colours.data(), v++, size_t(kPixels) * 4) != nullptr; });
}

void BM_Memcpy8(benchmark::State& state)
{
    Screen& s = TheScreen();
    Run(state, 1, [&] { return std::memcpy(s.plane.data(), s.source.data(), kPixels) != nullptr; });
}

void BM_Memcpy32(benchmark::State& state)
{
    Screen& s = TheScreen();
    Run(state, 4, [&] { return std::memcpy(s.colours.data(), s.source.data(), size_t(kPixels) * 4) != nullptr; });
}

} // namespace
} // namespace runlengthdecodersbench

int main(int argc, char** argv)
{
    using namespace runlengthdecodersbench;
    benchmark::Initialize(&argc, argv);
    // Builds the screen and its three encoded streams before any benchmark starts.
    TheScreen();
    // These names are the keys by which the results are looked up after the run, so the table of
    // rows below must use the same spelling.
    const std::vector<rdbench::RoundEntry> entries = {
        {"escape-8", BM_Escape8},   {"memset-8", BM_Memset8},     {"memcpy-8", BM_Memcpy8},
        {"escape-32", BM_Escape32}, {"high-bit-32", BM_HighBit32}, {"memset-32", BM_Memset32},
        {"memcpy-32", BM_Memcpy32},
    };
    rdbench::RegisterRounds(entries, [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
        run.Unit(benchmark::kMicrosecond)->MinTime(0.2);
    });
    rdbench::RateReporter reporter("bytes_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Turns bytes per second into milliseconds per update: 8,294,400 bytes at 8,294,400,000
    // bytes/s give 1 ms. Without a positive rate the result is 0 rather than a division by zero.
    const auto ms = [&](const char* name, uint32_t pixelBytes) {
        const double rate = reporter.Median(name);
        return rate > 0 ? 1e3 * double(kPixels) * pixelBytes / rate : 0.0;
    };
    std::printf("A 1920 x 1080 update of mostly runs, checks included (medians of %d rounds, ms per update)\n",
                rdbench::kRounds);
    // The yardsticks of a row must write pixels of the same size as its decoder, and bytes must
    // equal the pixelBytes its benchmark passes to Run, or the times come out wrong.
    const struct {
        const char* ours;
        const char* memsetName;
        const char* memcpyName;
        uint32_t bytes;
    } rows[] = {{"escape-8", "memset-8", "memcpy-8", 1},
                {"escape-32", "memset-32", "memcpy-32", 4},
                {"high-bit-32", "memset-32", "memcpy-32", 4}};
    // The ratios divide times, so a value above 1 means slower than the yardstick. The target is
    // only printed: missing it doesn't change the exit code.
    for (const auto& row : rows)
        std::printf("  %-11s %.3f ms beside memset %.3f ms (ratio %.2f) and memcpy %.3f ms (ratio %.2f); target 2\n",
                    row.ours, ms(row.ours, row.bytes), ms(row.memsetName, row.bytes),
                    rdbench::Ratio(ms(row.ours, row.bytes), ms(row.memsetName, row.bytes)),
                    ms(row.memcpyName, row.bytes),
                    rdbench::Ratio(ms(row.ours, row.bytes), ms(row.memcpyName, row.bytes)));
    benchmark::Shutdown();
    return 0;
}
