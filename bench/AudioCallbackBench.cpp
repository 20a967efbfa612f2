// The audio unit's callbacks as the fake sound back end calls them, 320 frames each: the render path
// (playback ring to float samples) beside a plain int16-to-float loop of the same samples, and
// the capture path (float samples to 16-bit, the ring, one frame to the handler) beside a plain
// float-to-int16 loop with the same limiting. Targets: within 2× of each loop. "p999_ns" is the
// 99.9th percentile of single callbacks, timed one by one.
#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/audio/AudioUnitImpl.h"
#include "platform/audio/AudioSystemChoice.h"
#include "platform/audio/FakeAudioSystem.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using rdmultimedia::AudioUnitImpl;

constexpr std::size_t kFrames = 320;
constexpr int kCallsPerBatch = 64;

std::vector<int16_t> Tone()
{
    std::vector<int16_t> samples(kFrames);
    for (std::size_t i = 0; i < kFrames; ++i)
        samples[i] = int16_t(12000 * std::sin(double(i) * 0.07));
    return samples;
}

double Percentile999(std::vector<double>& times)
{
    std::sort(times.begin(), times.end());
    return times.empty() ? 0.0 : times[std::min(times.size() - 1, times.size() * 999 / 1000)];
}

// The unit runs both directions on the fake back end, which the benchmark pumps.
std::shared_ptr<AudioUnitImpl> PreparedUnit(const std::shared_ptr<rdplatform::FakeAudioSystem>& fake)
{
    rdplatform::SetProcessAudioSystem(fake);
    auto unit = AudioUnitImpl::getInstance();
    unit->SetFormat({16000, 16, 1, 1});
    unit->SetFrameSize(kFrames * 2);
    unit->InitPlaybackRing(4096);
    unit->InitCaptureRing(kFrames * 6);
    unit->SetCaptureHandler([](const std::shared_ptr<rdmultimedia::AudioFrameMonoPCMInt16>& frame) {
        benchmark::DoNotOptimize(frame->SampleData());
    });
    unit->StartOutput();
    unit->StartInput();
    return unit;
}

void RenderCallback(benchmark::State& state)
{
    const auto fake = std::make_shared<rdplatform::FakeAudioSystem>();
    const auto unit = PreparedUnit(fake);
    const std::vector<int16_t> tone = Tone();
    std::vector<float> out(kFrames);
    const auto ours = [&] { benchmark::DoNotOptimize(fake->PumpRender(kFrames).data()); };
    const auto refill = [&] { unit->WritePlayback(tone.data(), tone.size()); };
    const auto yardstick = [&] {
        for (std::size_t i = 0; i < kFrames; ++i)
            out[i] = float(tone[i]) / 32767.0f;
        benchmark::DoNotOptimize(out.data());
    };
    refill();
    rdbench::RunPairedBatches(state, kCallsPerBatch, kFrames * 2, ours, yardstick, refill);
    std::vector<double> times;
    for (int i = 0; i < 20000; ++i) {
        refill();
        const auto start = Clock::now();
        ours();
        times.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
    state.counters["p999_ns"] = Percentile999(times);
    unit->StopOutput();
    unit->StopInput();
}

void CaptureCallback(benchmark::State& state)
{
    const auto fake = std::make_shared<rdplatform::FakeAudioSystem>();
    const auto unit = PreparedUnit(fake);
    std::vector<float> in(kFrames);
    for (std::size_t i = 0; i < kFrames; ++i)
        in[i] = float(std::sin(double(i) * 0.07) * 0.8);
    std::vector<int16_t> converted(kFrames);
    const auto ours = [&] { fake->InjectCapture(in); };
    const auto yardstick = [&] {
        for (std::size_t i = 0; i < kFrames; ++i)
            converted[i] = int16_t(std::clamp(in[i], -1.0f, 1.0f) * 32767.0f);
        benchmark::DoNotOptimize(converted.data());
    };
    rdbench::RunPairedBatches(state, kCallsPerBatch, kFrames * 4, ours, yardstick, rdbench::NoUntimedStep{});
    std::vector<double> times;
    for (int i = 0; i < 20000; ++i) {
        const auto start = Clock::now();
        ours();
        times.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
    state.counters["p999_ns"] = Percentile999(times);
    unit->StopOutput();
    unit->StopInput();
}

} // namespace

BENCHMARK(RenderCallback)->Unit(benchmark::kNanosecond);
BENCHMARK(CaptureCallback)->Unit(benchmark::kNanosecond);

int main(int argc, char** argv)
{
    return rdbench::RunWithTargets(argc, argv,
                                   {
                                       {"RenderCallback", "the render callback beside an int16-to-float loop", 2.0},
                                       {"CaptureCallback", "the capture callback beside a float-to-int16 loop", 2.0},
                                   });
}
