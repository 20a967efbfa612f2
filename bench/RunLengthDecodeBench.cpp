// Run-length screen updates of a whole 1920 × 1080 32-bit screen, checks included, beside the least
// each costs without the format: literals beside memcpy, long runs beside std::fill, and in xor
// mode beside a plain xor loop over the same words. The mixed stream alternates 16 literals with a
// run of 48, as text and flat areas of a desktop do.
#include "support/RoundRates.h"

#include "screen/RunLengthRectangle.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace runlengthdecodebench {
namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;
constexpr size_t kWords = size_t(kWidth) * kHeight;

struct Stream {
    std::shared_ptr<uint32_t[]> words;
    size_t size = 0;
};

uint32_t NextLiteral(uint32_t& state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state == rdshared::kRunLengthMarker ? state + 1 : state;
}

Stream Make(const std::vector<uint32_t>& words)
{
    Stream stream{std::shared_ptr<uint32_t[]>(new uint32_t[words.size()]), words.size()};
    std::copy(words.begin(), words.end(), stream.words.get());
    return stream;
}

Stream Literals()
{
    std::vector<uint32_t> words(kWords);
    uint32_t state = 2463534242u;
    for (uint32_t& word : words)
        word = NextLiteral(state);
    return Make(words);
}

Stream LongRuns()
{
    std::vector<uint32_t> words;
    for (int32_t row = 0; row < kHeight; ++row)
        words.insert(words.end(), {rdshared::kRunLengthMarker, uint32_t(kWidth), 0xFF336699u + uint32_t(row)});
    return Make(words);
}

Stream Mixed()
{
    std::vector<uint32_t> words;
    uint32_t state = 88172645u;
    for (int32_t row = 0; row < kHeight; ++row)
        for (int32_t column = 0; column < kWidth; column += 64) {
            for (int i = 0; i < 16; ++i)
                words.push_back(NextLiteral(state));
            words.insert(words.end(), {rdshared::kRunLengthMarker, 48u, NextLiteral(state)});
        }
    return Make(words);
}

struct Screen {
    Screen()
        : pixels(kWords, 0x01020304u),
          buffer(std::make_shared<rdshared::CBitmapBuffer>(reinterpret_cast<uint8_t*>(pixels.data()), kWidth, kHeight, 32)),
          literals(Literals()), runs(LongRuns()), mixed(Mixed())
    {
    }
    std::vector<uint32_t> pixels;
    std::shared_ptr<rdshared::CBitmapBuffer> buffer;
    Stream literals, runs, mixed;
};

Screen& TheScreen()
{
    static Screen screen;
    return screen;
}

void Decode(benchmark::State& state, const Stream& stream, bool xorMode)
{
    Screen& screen = TheScreen();
    for (auto _ : state) {
        if (!rdshared::DecodeRunLengthRectangle(screen.buffer, 0, 0, kWidth - 1, kHeight - 1, stream.words, stream.size,
                                                xorMode)) {
            state.SkipWithError("update rejected");
            return;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kWords * 4));
}

void BM_CopyLiterals(benchmark::State& state) { Decode(state, TheScreen().literals, false); }
void BM_XorLiterals(benchmark::State& state) { Decode(state, TheScreen().literals, true); }
void BM_CopyRuns(benchmark::State& state) { Decode(state, TheScreen().runs, false); }
void BM_XorRuns(benchmark::State& state) { Decode(state, TheScreen().runs, true); }
void BM_CopyMixed(benchmark::State& state) { Decode(state, TheScreen().mixed, false); }
void BM_XorMixed(benchmark::State& state) { Decode(state, TheScreen().mixed, true); }

void BM_Memcpy(benchmark::State& state)
{
    Screen& screen = TheScreen();
    for (auto _ : state) {
        std::memcpy(screen.pixels.data(), screen.literals.words.get(), kWords * 4);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kWords * 4));
}

void BM_Fill(benchmark::State& state)
{
    Screen& screen = TheScreen();
    uint32_t value = 0xFF336699u;
    for (auto _ : state) {
        std::fill(screen.pixels.begin(), screen.pixels.end(), value++);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kWords * 4));
}

void BM_XorLoop(benchmark::State& state)
{
    Screen& screen = TheScreen();
    const uint32_t* source = screen.literals.words.get();
    uint32_t* target = screen.pixels.data();
    for (auto _ : state) {
        for (size_t i = 0; i < kWords; ++i)
            target[i] ^= source[i];
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kWords * 4));
}

} // namespace
} // namespace runlengthdecodebench

int main(int argc, char** argv)
{
    using namespace runlengthdecodebench;
    benchmark::Initialize(&argc, argv);
    TheScreen();
    const std::vector<rdbench::RoundEntry> entries = {
        {"copy-literals", BM_CopyLiterals}, {"memcpy", BM_Memcpy},       {"xor-literals", BM_XorLiterals},
        {"xor-loop", BM_XorLoop},           {"copy-runs", BM_CopyRuns},  {"fill", BM_Fill},
        {"xor-runs", BM_XorRuns},           {"copy-mixed", BM_CopyMixed}, {"xor-mixed", BM_XorMixed},
    };
    rdbench::RegisterRounds(entries, [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
        run.Unit(benchmark::kMicrosecond)->MinTime(0.2);
    });
    rdbench::RateReporter reporter("bytes_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto ms = [&](const char* name) {
        const double rate = reporter.Median(name);
        return rate > 0 ? 1e3 * double(kWords * 4) / rate : 0.0;
    };
    std::printf("A 1920 x 1080 x 32 screen update, bounds checks included (medians of %d rounds, ms per screen)\n",
                rdbench::kRounds);
    const struct {
        const char* ours;
        const char* yardstick;
    } rows[] = {{"copy-literals", "memcpy"}, {"xor-literals", "xor-loop"}, {"copy-runs", "fill"},
                {"xor-runs", "xor-loop"},    {"copy-mixed", "memcpy"},     {"xor-mixed", "xor-loop"}};
    for (const auto& row : rows)
        std::printf("  %-13s %.3f ms beside %-8s %.3f ms; ratio ours/yardstick %.2f\n", row.ours, ms(row.ours),
                    row.yardstick, ms(row.yardstick), rdbench::Ratio(ms(row.ours), ms(row.yardstick)));
    benchmark::Shutdown();
    return 0;
}
