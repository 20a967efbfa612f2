// The run-length codes over a 1920 x 1080 screen of desktop-like content (runs of 1 to 48 pixels
// of a few colours), in MB/s of pixel bytes, beside memcpy of the same bytes and zlib at level 1
// (compress for the writers, uncompress of its output for the readers):
// - the marker code of an 8-bit plane (the nibble planes and region updates);
// - the 128-code of palette indexes into 32-bit pixels (palette tiles).
#include "support/RoundRates.h"

#include "screen/RunLengthCodes.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace runlengthcodesbench {
namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080, kPixels = kWidth * kHeight;

struct Screen {
    Screen()
        : plane(kPixels), planeBitmap(plane.data(), kWidth, kHeight, 8, kWidth), colours(kPixels),
          colourBitmap(reinterpret_cast<uint8_t*>(colours.data()), kWidth, kHeight, 32, kWidth * 4),
          decodedPlane(kPixels), decodedPlaneBitmap(decodedPlane.data(), kWidth, kHeight, 8, kWidth),
          decoded(kPixels), decodedBitmap(reinterpret_cast<uint8_t*>(decoded.data()), kWidth, kHeight, 32, kWidth * 4),
          marker(1 << 20), code128(1 << 20)
    {
        uint32_t state = 0x2468ACE1;
        const auto next = [&] { return state = state * 1664525u + 1013904223u; };
        for (uint32_t i = 0; i < kPixels;) {
            const uint32_t run = 1 + (next() >> 8) % 48;
            const uint8_t value = uint8_t((next() >> 16) % 40);
            for (uint32_t k = 0; k < run && i < kPixels; ++k, ++i)
                plane[i] = value;
        }
        for (uint32_t i = 0; i < 40; ++i)
            palette[i] = 0xFF000000u | (i * 0x050301u);
        for (uint32_t i = 0; i < kPixels; ++i) {
            colours[i] = palette[plane[i]];
            hash.Insert(colours[i]);
        }
        const CRect all(0, 0, int32_t(kWidth), int32_t(kHeight));
        if (!rdshared::RunLengthEncodeMarker(all, planeBitmap, marker, 1, 0, nullptr, 255) ||
            !rdshared::RunLengthEncode128(all, colourBitmap, code128, 1, 0, hash))
            std::abort();
        for (uint32_t i = 0; i < 40; ++i)
            table[hash.Find(palette[i])] = palette[i];
        zlibBytes.resize(compressBound(kPixels));
        uLongf length = zlibBytes.size();
        compress2(zlibBytes.data(), &length, plane.data(), kPixels, 1);
        zlibBytes.resize(length);
        std::printf("8-bit plane %u bytes: marker code %u bytes, zlib level 1 %zu; 128-code %u bytes\n", kPixels,
                    marker.GetLength(), zlibBytes.size(), code128.GetLength());
    }

    std::vector<uint8_t> plane;
    rdshared::CBitmapBuffer planeBitmap;
    std::vector<uint32_t> colours;
    rdshared::CBitmapBuffer colourBitmap;
    std::vector<uint8_t> decodedPlane;
    rdshared::CBitmapBuffer decodedPlaneBitmap;
    std::vector<uint32_t> decoded;
    rdshared::CBitmapBuffer decodedBitmap;
    uint32_t palette[40];
    uint32_t table[128] = {};
    rdshared::CColorHash hash;
    rdshared::ResizableBuffer marker;
    rdshared::ResizableBuffer code128;
    std::vector<uint8_t> zlibBytes;
};

Screen& TheScreen()
{
    static Screen screen;
    return screen;
}

const CRect kAll(0, 0, int32_t(kWidth), int32_t(kHeight));
const CRect kAllInclusive(0, 0, int32_t(kWidth) - 1, int32_t(kHeight) - 1);

void BM_MarkerEncode(benchmark::State& state)
{
    Screen& s = TheScreen();
    rdshared::ResizableBuffer out(1 << 20);
    for (auto _ : state) {
        out.Clear();
        rdshared::RunLengthEncodeMarker(kAll, s.planeBitmap, out, 1, 0, nullptr, 255);
        benchmark::DoNotOptimize(out.GetData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPixels);
}

void BM_MarkerDecode(benchmark::State& state)
{
    Screen& s = TheScreen();
    for (auto _ : state) {
        rdshared::RunLengthDecodeMarker(kAllInclusive, s.decodedPlaneBitmap, s.marker.GetData(), s.marker.GetLength(),
                                        1, 0, nullptr, 0, 255, 1);
        benchmark::ClobberMemory();
    }
    if (s.decodedPlane != s.plane)
        state.SkipWithError("decoded plane differs");
    state.SetBytesProcessed(int64_t(state.iterations()) * kPixels);
}

void BM_Encode128(benchmark::State& state)
{
    Screen& s = TheScreen();
    rdshared::ResizableBuffer out(1 << 20);
    for (auto _ : state) {
        out.Clear();
        rdshared::RunLengthEncode128(kAll, s.colourBitmap, out, 1, 0, s.hash);
        benchmark::DoNotOptimize(out.GetData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPixels * 4);
}

void BM_Decode128(benchmark::State& state)
{
    Screen& s = TheScreen();
    for (auto _ : state) {
        rdshared::RunLengthDecode128(kAllInclusive, s.decodedBitmap, s.code128.GetData(), s.code128.GetLength(), 1, 0,
                                     s.table, sizeof s.table);
        benchmark::ClobberMemory();
    }
    if (s.decoded != s.colours)
        state.SkipWithError("decoded pixels differ");
    state.SetBytesProcessed(int64_t(state.iterations()) * kPixels * 4);
}

void BM_Memcpy(benchmark::State& state)
{
    Screen& s = TheScreen();
    const size_t bytes = size_t(state.range(0));
    const uint8_t* from = reinterpret_cast<const uint8_t*>(s.colours.data());
    uint8_t* to = reinterpret_cast<uint8_t*>(s.decoded.data());
    for (auto _ : state) {
        std::memcpy(to, from, bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_ZlibCompress1(benchmark::State& state)
{
    Screen& s = TheScreen();
    std::vector<uint8_t> out(compressBound(kPixels));
    for (auto _ : state) {
        uLongf length = out.size();
        compress2(out.data(), &length, s.plane.data(), kPixels, 1);
        benchmark::DoNotOptimize(length);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPixels);
}

void BM_ZlibUncompress(benchmark::State& state)
{
    Screen& s = TheScreen();
    for (auto _ : state) {
        uLongf length = kPixels;
        uncompress(s.decodedPlane.data(), &length, s.zlibBytes.data(), s.zlibBytes.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPixels);
}

} // namespace
} // namespace runlengthcodesbench

int main(int argc, char** argv)
{
    using namespace runlengthcodesbench;
    benchmark::Initialize(&argc, argv);
    TheScreen();
    const std::vector<rdbench::RoundEntry> entries = {
        {"marker-encode", BM_MarkerEncode}, {"zlib1-compress", BM_ZlibCompress1},
        {"marker-decode", BM_MarkerDecode}, {"zlib-uncompress", BM_ZlibUncompress},
        {"memcpy-8bit", BM_Memcpy},         {"encode-128", BM_Encode128},
        {"decode-128", BM_Decode128},       {"memcpy-32bit", BM_Memcpy},
    };
    rdbench::RegisterRounds(entries, [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry& entry) {
        run.Unit(benchmark::kMicrosecond)->MinTime(0.2);
        if (entry.name.rfind("memcpy", 0) == 0)
            run.Arg(entry.name == "memcpy-8bit" ? int(kPixels) : int(kPixels * 4));
    });
    rdbench::RateReporter reporter("bytes_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto mbs = [&](const char* name) { return reporter.Median(name) / 1e6; };
    std::printf("Run-length codes of a 1920 x 1080 screen, medians of %d rounds (MB/s of pixel bytes)\n",
                rdbench::kRounds);
    std::printf("  marker encode 8-bit  %8.0f  beside zlib level 1 %8.0f (ratio %.2f), memcpy %8.0f\n",
                mbs("marker-encode"), mbs("zlib1-compress"), rdbench::Ratio(mbs("marker-encode"), mbs("zlib1-compress")),
                mbs("memcpy-8bit"));
    std::printf("  marker decode 8-bit  %8.0f  beside zlib uncompress %8.0f (ratio %.2f), memcpy %8.0f (ratio %.2f)\n",
                mbs("marker-decode"), mbs("zlib-uncompress"),
                rdbench::Ratio(mbs("marker-decode"), mbs("zlib-uncompress")), mbs("memcpy-8bit"),
                rdbench::Ratio(mbs("marker-decode"), mbs("memcpy-8bit")));
    std::printf("  128-code encode 32-bit %8.0f, decode %8.0f  beside memcpy %8.0f (decode ratio %.2f)\n",
                mbs("encode-128"), mbs("decode-128"), mbs("memcpy-32bit"),
                rdbench::Ratio(mbs("decode-128"), mbs("memcpy-32bit")));
    benchmark::Shutdown();
    return 0;
}
