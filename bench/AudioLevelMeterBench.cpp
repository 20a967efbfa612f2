// The level meter over a 20 ms frame of 320 samples at 16 kHz beside a plain loop of the same
// arithmetic (filter, running sum over a window array, integer mean and log10 per sample) written
// inline. Target: within 1.5 × of it.
#include "support/RoundRates.h"

#include "media/audio/AudioLevelMeter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace audiolevelmeterbench {
namespace {

constexpr int kSamples = 320;

// Built on the first call and shared by both runs, so they meter identical samples. The sine stays
// within ±12000 and the added term runs from -150 to 150, so a sample never exceeds ±12150 and the
// cast to int16_t cannot overflow.
const std::vector<int16_t>& Frame()
{
    static const std::vector<int16_t> frame = [] {
        std::vector<int16_t> samples(kSamples);
        for (int i = 0; i < kSamples; ++i)
            samples[i] = int16_t(12000.0 * std::sin(i * 2 * M_PI * 440 / 16000) + (i * 7919 % 301) - 150);
        return samples;
    }();
    return frame;
}

void BM_Meter(benchmark::State& state)
{
    rdmultimedia::AudioLevelMeter meter(16000);
    const auto& frame = Frame();
    for (auto _ : state) {
        float level = 0;
        for (int16_t sample : frame)
            level = meter.ProcessSample(sample);
        benchmark::DoNotOptimize(level);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSamples);
}

void BM_PlainLoop(benchmark::State& state)
{
    // 16000 / 30 + 1 is 534 samples, more than one frame of 320. The state lives outside the timed
    // loop, so the window fills 214 samples into the second iteration and stays full from then on.
    constexpr uint32_t kWindow = 16000 / 30 + 1;
    std::vector<int32_t> window(kWindow);
    uint32_t next = 0, filled = 0;
    int32_t sum = 0, previousIn = 0, previousOut = 0;
    const auto& frame = Frame();
    for (auto _ : state) {
        float level = 0;
        for (int16_t sample : frame) {
            // A high-pass step: a constant input cancels out and the output decays by 0.996 per
            // sample. The clamp below keeps each magnitude at 32768 or less, so the sum stays
            // under 534 * 32768 = 17498112 and fits an int32_t.
            const float filtered = float(sample + previousOut - previousIn) * 0.996f;
            const int32_t y = int32_t(std::clamp(filtered, -32768.0f, 32767.0f));
            previousOut = y;
            previousIn = sample;
            const int32_t magnitude = std::abs(y);
            // In a full window the slot at `next` holds the oldest magnitude, which must leave the
            // sum before the new one overwrites it.
            if (filled == kWindow)
                sum -= window[next];
            else
                ++filled;
            window[next] = magnitude;
            sum += magnitude;
            next = next + 1 == kWindow ? 0 : next + 1;
            // `filled` is at least 1 here, so the division is defined even for the first sample.
            const int32_t mean = sum / int32_t(filled);
            // The level stays 0 until the window is full, and a zero mean is kept away from log10.
            // A mean of 1000 gives 60.
            level = filled < kWindow || mean == 0 ? 0.0f : 20.0f * std::log10(float(mean));
        }
        benchmark::DoNotOptimize(level);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSamples);
}

} // namespace
} // namespace audiolevelmeterbench

int main(int argc, char** argv)
{
    using namespace audiolevelmeterbench;
    benchmark::Initialize(&argc, argv);
    // These names are also the keys by which the medians are looked up below.
    const std::vector<rdbench::RoundEntry> entries = {{"meter", BM_Meter}, {"plain-loop", BM_PlainLoop}};
    rdbench::RegisterRounds(entries, [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
        run.Unit(benchmark::kNanosecond)->MinTime(0.2);
    });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto frameNs = [&](const char* name) {
        // The rate counts samples, not frames: 32 million samples per second is 1e9 * 320 / 32e6 =
        // 10000 ns per frame. A rate of zero gives 0 instead of a division by zero.
        const double rate = reporter.Median(name);
        return rate > 0 ? 1e9 * kSamples / rate : 0.0;
    };
    std::printf("The level meter over 320 samples (medians of %d rounds): %.0f ns beside the plain loop's %.0f ns; "
                "ratio %.2f, target 1.5\n",
                rdbench::kRounds, frameNs("meter"), frameNs("plain-loop"),
                rdbench::Ratio(frameNs("meter"), frameNs("plain-loop")));
    benchmark::Shutdown();
    return 0;
}
