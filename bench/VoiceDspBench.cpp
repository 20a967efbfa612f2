// The voice stages around SpeexDSP beside their yardsticks, in the same run: the noise gate per
// 320-sample frame (16 kHz, automatic threshold on) beside speex_preprocess_run on the same frame
// and beside a memcpy of it, in ns per sample (target within 3× of the preprocessor); the
// side-chain gate's ramp beside a scalar multiply loop of the same ramp (target 2×); and the
// resampler and the preprocessor through their wrappers beside the raw SpeexDSP calls (target 1.1×).
#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include "core/BCommand.h"
#include "media/audio/AudioFormat.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/audio/CPCMAudioData.h"
#include "media/codecs/CSamplerateConverterSpeex.h"
#include "media/codecs/CSidechainGate.h"
#include "media/codecs/SpeexPreprocessor.h"
#include "media/pipeline/NoiseGateHysteresis.h"
#include "media/pipeline/PipeInterfaces.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <benchmark/benchmark.h>
#include <speex/speex_preprocess.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using rdmultimedia::AudioFrameMonoPCMInt16;

// At 16 kHz a frame of 320 samples lasts 20 ms, and 50 frames make 16000 samples, one second of
// Speech(). In the frame benchmarks a batch of 50 calls therefore passes through each frame
// exactly once, so batches are comparable although the signal alternates between loud and quiet.
constexpr uint32_t kRate = 16000;
constexpr uint32_t kFrame = 320;
constexpr int kFrames = 50;
constexpr int kCallsPerBatch = 50;

// The user settings with their registered defaults, as the sender pipeline finds them.
class BenchUserSettings : public rdshared::UserSettings {
public:
    bool ReceivedSettingsCommand(const rdhelper::BCommand&) override { return false; }
};

// The constructor of g_settings runs during static initialization, before main starts a benchmark.
// Gate() relies on this order, since it calls ConnectSettings and the settings have to be in place
// by then.
struct SettingsInstalled {
    SettingsInstalled() { rdshared::UserSettingsInstance.Set(std::make_shared<BenchUserSettings>()); }
} g_settings;

// A second of speech-like sound: a chirp in bursts of 200 ms with quiet noise between.
std::vector<int16_t> Speech(size_t samples)
{
    std::vector<int16_t> out(samples);
    // The fixed seed makes repeated calls return the same samples, so the sets built by separate
    // Frames() calls are equal.
    uint32_t noise = 12345;
    for (size_t i = 0; i < samples; ++i) {
        const double t = double(i) / kRate;
        noise = noise * 1103515245u + 12345u;
        // The upper half of the state is used because the low bits of this kind of generator
        // repeat after short periods. The remainder keeps the noise between 0 and 59.
        const double quiet = double(int32_t(noise >> 16) % 60);
        // 3200 samples are 200 ms: samples 0 to 3199 are quiet, 3200 to 6399 carry the chirp, and
        // so on in turn.
        const bool burst = (i / 3200) % 2 == 1;
        // The phase 300t + 600t² gives a momentary frequency of 300 + 1200t Hz: 540 Hz where the
        // first burst starts at 0.2 s, 1260 Hz where the second ends at 0.8 s. The peak of 8000 +
        // 59 fits int16_t.
        out[i] = int16_t(burst ? 8000 * std::sin(2 * M_PI * (300 * t + 600 * t * t)) + quiet : quiet);
    }
    return out;
}

// Each call builds separate buffers with equal content. The benchmarks take two sets because
// speex_preprocess_run writes its result back into the frame it is given, and that must not alter
// the samples our side reads.
std::vector<std::shared_ptr<AudioFrameMonoPCMInt16>> Frames()
{
    const std::vector<int16_t> speech = Speech(size_t(kFrame) * kFrames);
    std::vector<std::shared_ptr<AudioFrameMonoPCMInt16>> frames;
    for (int i = 0; i < kFrames; ++i) {
        auto frame = std::make_shared<AudioFrameMonoPCMInt16>(kRate, kFrame);
        std::memcpy(frame->SampleData(), speech.data() + size_t(i) * kFrame, kFrame * sizeof(int16_t));
        frames.push_back(frame);
    }
    return frames;
}

// Times ours and the yardstick in paired batches and adds both in ns per sample.
template <class Ours, class Yardstick>
void PairedPerSample(benchmark::State& state, uint32_t samplesPerCall, Ours&& ours, Yardstick&& yardstick)
{
    // TimePairedGroups returns the time of our batches alone, so the yardstick batch adds up its
    // own time here.
    Clock::duration yardstickTotal{};
    const auto oursBatch = [&] {
        const auto start = Clock::now();
        for (int i = 0; i < kCallsPerBatch; ++i)
            ours();
        return Clock::now() - start;
    };
    const auto yardstickBatch = [&] {
        const auto start = Clock::now();
        for (int i = 0; i < kCallsPerBatch; ++i)
            yardstick();
        const auto spent = Clock::now() - start;
        yardstickTotal += spent;
        return spent;
    };
    // One call of each runs outside the timed batches, so that first-use costs stay out of the
    // figures.
    ours();
    yardstick();
    const Clock::duration oursTotal = rdbench::TimePairedGroups(state, oursBatch, yardstickBatch);
    // The factor 2 counts on two batches of each side per iteration, and has to follow
    // TimePairedGroups if that changes. With 10 iterations of 320-sample calls this gives 10 × 2 ×
    // 50 × 320 = 320000 samples. Without iterations the counters are left out rather than divided
    // by zero.
    const double samples = double(state.iterations()) * 2 * kCallsPerBatch * samplesPerCall;
    if (samples > 0) {
        state.counters["ours_ns_per_sample"] = std::chrono::duration<double, std::nano>(oursTotal).count() / samples;
        state.counters["yardstick_ns_per_sample"] =
            std::chrono::duration<double, std::nano>(yardstickTotal).count() / samples;
    }
}

std::shared_ptr<rdmultimedia::NoiseGateHysteresis> Gate()
{
    auto gate = std::make_shared<rdmultimedia::NoiseGateHysteresis>(kRate);
    gate->ConnectSettings();
    // The gate hands its result to an output port instead of returning it. This port discards the
    // item, but marks it as used so that the work behind it cannot be optimized away.
    gate->SetOutput(std::make_shared<MultimediaPipeline::PipeInputPort>(
        [](const MultimediaPipeline::DataPtr& item) { benchmark::DoNotOptimize(item.get()); }));
    return gate;
}

// yardstick 0: speex_preprocess_run on the same frames; 1: a memcpy of each frame.
void NoiseGateFrame(benchmark::State& state)
{
    const bool memcpyYardstick = state.range(0) == 1;
    const auto gate = Gate();
    const auto frames = Frames();
    const auto copies = Frames();
    // SpeexDSP takes the frame size first and the rate second, the reverse of the
    // SpeexPreprocessor wrapper's constructor. Both are plain ints, so the compiler would not
    // notice a swap.
    SpeexPreprocessState* raw = speex_preprocess_state_init(int(kFrame), int(kRate));
    int on = 1, target = 12000, maxGain = 15;
    speex_preprocess_ctl(raw, SPEEX_PREPROCESS_SET_AGC, &on);
    speex_preprocess_ctl(raw, SPEEX_PREPROCESS_SET_AGC_TARGET, &target);
    speex_preprocess_ctl(raw, SPEEX_PREPROCESS_SET_AGC_MAX_GAIN, &maxGain);
    std::vector<int16_t> destination(kFrame);
    // Each side has its own counter, taken modulo 50, so both walk the same sequence of frames
    // however the batches alternate.
    int oursAt = 0, rawAt = 0;
    PairedPerSample(
        state, kFrame, [&] { gate->Process(frames[oursAt++ % kFrames]); },
        [&] {
            auto& frame = *copies[rawAt++ % kFrames];
            if (memcpyYardstick) {
                std::memcpy(destination.data(), frame.SampleData(), kFrame * sizeof(int16_t));
                // Nothing reads the destination, so without this barrier the compiler could drop
                // the memcpy and the yardstick would time an empty loop.
                benchmark::ClobberMemory();
            } else {
                speex_preprocess_run(raw, frame.SampleData());
            }
        });
    speex_preprocess_state_destroy(raw);
}

void SpeexPreprocessorFrame(benchmark::State& state)
{
    rdmultimedia::SpeexPreprocessor wrapper(static_cast<int>(kRate), static_cast<int>(kFrame));
    SpeexPreprocessState* raw = speex_preprocess_state_init(int(kFrame), int(kRate));
    // These values repeat those in NoiseGateFrame. They should match what the wrapper sets up, or
    // the ratio would compare different work instead of the wrapper's overhead.
    int on = 1, target = 12000, maxGain = 15;
    speex_preprocess_ctl(raw, SPEEX_PREPROCESS_SET_AGC, &on);
    speex_preprocess_ctl(raw, SPEEX_PREPROCESS_SET_AGC_TARGET, &target);
    speex_preprocess_ctl(raw, SPEEX_PREPROCESS_SET_AGC_MAX_GAIN, &maxGain);
    const auto frames = Frames();
    const auto copies = Frames();
    int oursAt = 0, rawAt = 0;
    PairedPerSample(
        state, kFrame, [&] { benchmark::DoNotOptimize(wrapper.Process(frames[oursAt++ % kFrames]).get()); },
        [&] { speex_preprocess_run(raw, copies[rawAt++ % kFrames]->SampleData()); });
    speex_preprocess_state_destroy(raw);
}

// 10 ms of 44.1 kHz mono to 48 kHz: through the converter (from one sample buffer into
// another) and through the raw resampler from and to plain arrays.
void ResampleBlock(benchmark::State& state)
{
    constexpr uint32_t kIn = 441;
    const std::vector<int16_t> source = Speech(kIn);
    rdmultimedia::CSamplerateConverterSpeex converter(48000, 1);
    rdmultimedia::CPCMAudioData input(1, 44100);
    rdmultimedia::CPCMAudioData output(1, 48000);
    // 441 samples at 44.1 kHz become about 480 at 48 kHz, so room for 1000 covers the output of
    // one call.
    std::vector<int16_t> drained(1000);
    int error = 0;
    SpeexResamplerState* raw = speex_resampler_init(1, 44100, 48000, 5, &error);
    std::vector<int16_t> rawOut(12000);
    PairedPerSample(
        state, kIn,
        [&] {
            input.Write(source.data(), kIn);
            benchmark::DoNotOptimize(converter.Convert(input, output));
            output.Read(drained.data(), uint32_t(drained.size()));
        },
        [&] {
            // Both counts are in-out parameters: the resampler overwrites them with the samples
            // consumed and produced. They are therefore set again on each call.
            spx_uint32_t in = kIn;
            spx_uint32_t out = spx_uint32_t(rawOut.size());
            speex_resampler_process_interleaved_int(raw, source.data(), &in, rawOut.data(), &out);
            benchmark::DoNotOptimize(out);
            benchmark::ClobberMemory();
        });
    speex_resampler_destroy(raw);
}

// The gate kept ramping (the side chain switches every block) beside the same per-sample gain
// steps in a plain loop.
void SidechainRamp(benchmark::State& state)
{
    constexpr uint32_t kBlock = 1200;
    const rdmultimedia::AudioFormat format{48000, 16, 1, rdmultimedia::AudioFormat::kKindRemoteAudio};
    rdmultimedia::CSidechainGate gate(format, 120);
    std::vector<int16_t> ours(kBlock, 9000);
    std::vector<int16_t> plain(kBlock, 9000);
    bool active = false;
    bool down = false;
    float gain = 1.0f;
    // There are 48 samples per millisecond, so the attack spreads the attenuation over 60 ms (2880
    // samples) and the release over 1000 ms (48000). A block of 1200 covers 0.42 of the attack or
    // 0.025 of the release, too little to finish either.
    const float attackStep = gate.GetAttenuation() / float(48 * 60);
    const float releaseStep = gate.GetAttenuation() / float(48 * 1000);
    PairedPerSample(
        state, kBlock,
        [&] {
            active = !active;
            gate.SetSideChain(active);
            // Processing is in place, so the block is refilled before each call, otherwise the
            // gain would be applied to samples already reduced. The yardstick refills as well,
            // which keeps that cost on both sides.
            std::fill(ours.begin(), ours.end(), int16_t(9000));
            gate.Process(ours.data(), kBlock);
            benchmark::ClobberMemory();
        },
        [&] {
            down = !down;
            const float step = down ? -attackStep : releaseStep;
            std::fill(plain.begin(), plain.end(), int16_t(9000));
            for (uint32_t i = 0; i < kBlock; ++i) {
                gain = std::clamp(gain + step, 0.0f, 1.0f);
                plain[i] = int16_t(float(plain[i]) * gain);
            }
            benchmark::ClobberMemory();
        });
}

} // namespace

// Google Benchmark joins the function, ArgName and Arg into names such as
// "NoiseGateFrame/preprocess0_memcpy1:0". The target table in main uses these strings, so a change
// here must be repeated there. The memcpy variant has no row in it.
BENCHMARK(NoiseGateFrame)->Arg(0)->Arg(1)->ArgName("preprocess0_memcpy1")->Unit(benchmark::kMicrosecond);
BENCHMARK(SidechainRamp)->Unit(benchmark::kMicrosecond);
BENCHMARK(ResampleBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(SpeexPreprocessorFrame)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    return rdbench::RunWithTargets(
        argc, argv,
        {
            {"NoiseGateFrame/preprocess0_memcpy1:0", "noise gate per 320-sample frame beside speex_preprocess_run", 3.0},
            {"SidechainRamp", "side-chain gate ramp beside a scalar multiply loop", 2.0},
            {"ResampleBlock", "44.1 to 48 kHz through the converter beside the raw resampler", 1.1},
            {"SpeexPreprocessorFrame", "preprocessor step beside raw speex_preprocess_run", 1.1},
        });
}
