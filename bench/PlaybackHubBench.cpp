// The playback hub's fill of one 20 ms block (3840 bytes of 48 kHz stereo) from 1, 2 and 4
// players, each copying its block from its own samples, beside two yardsticks: the copies alone
// (one memcpy of the block per player, and one more per further player for the pass that mixes
// it in), and the same copies with a plain loop of the mixing rule a + b - a·b/32767 in place of
// the second memcpy, which shows what the hub adds to the arithmetic the rule costs. And the
// audio unit's ring: a 640-byte frame written and read back beside two memcpy of it. Targets:
// within 1.5× of each; "allocations_per_call" must read 0.
#include "support/CountingAllocator.h"
#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include "media/audio/CAudioDataHub.h"
#include "media/audio/IAudioPlaybackInstance.h"
#include "media/audio/SpscByteRing.h"
#include "platform/audio/AudioSystemChoice.h"
#include "platform/audio/FakeAudioSystem.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::size_t kBlock = 3840;
constexpr std::size_t kSamples = kBlock / 2;
constexpr int kCallsPerBatch = 64;
const rdmultimedia::AudioFormat kFormat{48000, 16, 2, rdmultimedia::AudioFormat::kKindRemoteAudio};

struct CopyingPlayer : rdmultimedia::IAudioPlaybackInstance {
    explicit CopyingPlayer(double frequency) : samples(kSamples)
    {
        for (std::size_t i = 0; i < kSamples; ++i)
            samples[i] = int16_t(9000 * std::sin(frequency * double(i / 2) * 2 * M_PI / 48000));
    }
    void FetchFrame(const rdmultimedia::AudioFetchRequest& request) override
    {
        std::memcpy(request.samples, samples.data(), request.Bytes());
    }
    void Reset() override {}
    std::vector<int16_t> samples;
};

enum class Yardstick { Copies, CopiesAndMixLoop };

void HubFillBeside(benchmark::State& state, Yardstick kind)
{
    const int players = int(state.range(0));
    rdplatform::SetProcessAudioSystem(std::make_shared<rdplatform::FakeAudioSystem>());
    rdmultimedia::CAudioDataHub hub(kFormat);
    std::vector<std::unique_ptr<CopyingPlayer>> sources;
    for (int i = 0; i < players; ++i) {
        sources.push_back(std::make_unique<CopyingPlayer>(440.0 * (i + 1)));
        hub.AddInstance(rdmultimedia::AudioDeviceIdentifier::DefaultOutputDevice(), sources.back().get(), kFormat, kBlock);
        hub.StartInstance(sources.back().get());
    }
    std::vector<int16_t> out(kSamples), copy(kSamples);
    const rdmultimedia::AudioFetchRequest request{out.data(), false, kBlock / 4, 4};
    std::size_t calls = 0;
    std::size_t allocations = 0;
    const auto ours = [&] {
        const std::size_t before = rdbench::g_allocations;
        hub.FetchFrame(request);
        allocations += rdbench::g_allocations - before;
        ++calls;
        benchmark::DoNotOptimize(out.data());
    };
    const auto yardstick = [&] {
        std::memcpy(out.data(), sources[0]->samples.data(), kBlock);
        for (int i = 1; i < players; ++i) {
            std::memcpy(copy.data(), sources[std::size_t(i)]->samples.data(), kBlock);
            benchmark::ClobberMemory();
            if (kind == Yardstick::Copies) {
                std::memcpy(out.data(), copy.data(), kBlock);
            } else {
                for (std::size_t k = 0; k < kSamples; ++k) {
                    const int32_t a = out[k], b = copy[k];
                    out[k] = int16_t(a + b - (a * b) / 32767);
                }
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    };
    rdbench::RunPairedBatches(state, kCallsPerBatch, int64_t(kBlock) * players, ours, yardstick);
    state.counters["allocations_per_call"] = calls ? double(allocations) / double(calls) : 0;
    hub.RemoveInstance(nullptr);
}

void HubFill(benchmark::State& state)
{
    HubFillBeside(state, Yardstick::Copies);
}

void HubFillBesideMixLoop(benchmark::State& state)
{
    HubFillBeside(state, Yardstick::CopiesAndMixLoop);
}

void RingWriteRead(benchmark::State& state)
{
    constexpr std::size_t kFrame = 640;
    rdmultimedia::SpscByteRing ring(4 * kFrame);
    std::vector<uint8_t> frame(kFrame, 7), out(kFrame), middle(kFrame);
    // Three frames stay in flight so that the positions cross the storage's end.
    for (int i = 0; i < 3; ++i)
        ring.Produce(frame.data(), kFrame);
    std::size_t calls = 0;
    std::size_t allocations = 0;
    const auto ours = [&] {
        const std::size_t before = rdbench::g_allocations;
        ring.Produce(frame.data(), kFrame);
        ring.Read(out.data(), kFrame);
        ring.Consume(kFrame);
        allocations += rdbench::g_allocations - before;
        ++calls;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    };
    const auto yardstick = [&] {
        std::memcpy(middle.data(), frame.data(), kFrame);
        benchmark::ClobberMemory();
        std::memcpy(out.data(), middle.data(), kFrame);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    };
    rdbench::RunPairedBatches(state, kCallsPerBatch * 4, int64_t(kFrame), ours, yardstick);
    state.counters["allocations_per_call"] = calls ? double(allocations) / double(calls) : 0;
}

} // namespace

BENCHMARK(HubFill)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(HubFillBesideMixLoop)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(RingWriteRead)->Unit(benchmark::kNanosecond);

int main(int argc, char** argv)
{
    return rdbench::RunWithTargets(argc, argv,
                                   {
                                       {"HubFill/1", "hub fill of 3840 bytes from 1 player beside its memcpy", 1.5},
                                       {"HubFill/2", "hub fill from 2 players beside 3 memcpy", 1.5},
                                       {"HubFill/4", "hub fill from 4 players beside 7 memcpy", 1.5},
                                       {"HubFillBesideMixLoop/2", "hub fill from 2 players beside copies and a mix loop", 1.5},
                                       {"HubFillBesideMixLoop/4", "hub fill from 4 players beside copies and mix loops", 1.5},
                                       {"RingWriteRead", "ring write and read of 640 bytes beside 2 memcpy", 1.5},
                                   });
}
