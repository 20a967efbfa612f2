// The two per-frame steps of voice playback that do not decode: the jitter buffer's put and take
// of one frame in a steady 20 ms stream, beside a std::deque push and pop of the same record
// (target within 3×, and a few microseconds a frame); and the mixer at 1, 8 and 32 participants
// × 320 samples, beside a memcpy of the first and a plain int16 add loop of the others (target
// within 1.5×). "allocations_per_call" counts every operator new of ours: the mixer makes its
// output frame and nothing else, whatever the participant count.
#include "support/CountingAllocator.h"
#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include "core/CLogging.h"
#include "core/Logging.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/audio/JitterBufferB.h"
#include "media/pipeline/Data.h"
#include "media/voip/AudioMixerProcessor.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kCallsPerBatch = 200;

struct Payload : rdmultimedia::IJitterBufferPacketData {};

void BM_JitterBufferPutGet(benchmark::State& state)
{
    uint64_t now = 1000000;
    rdmultimedia::JitterBufferB buffer(20.0, {[&] { return now; }, [] { return 0u; }});
    const auto payload = std::make_shared<Payload>();
    std::mt19937 random(5);
    std::uniform_int_distribution<int> reorder(0, 9);
    int32_t stamp = 0;
    rdmultimedia::JitterBufferPacket out;
    // A frame a period, now and then two swapped, as a network with a little jitter delivers them.
    auto step = [&] {
        rdmultimedia::JitterBufferPacket packet;
        packet.data = payload;
        if (reorder(random) == 0) {
            packet.stamp = stamp + 1;
            buffer.Put(packet);
            packet.stamp = stamp;
            buffer.Put(packet);
            stamp += 2;
            now += 20000;
            benchmark::DoNotOptimize(buffer.Get(out, now));
        } else {
            packet.stamp = stamp++;
            buffer.Put(packet);
        }
        now += 20000;
        benchmark::DoNotOptimize(buffer.Get(out, now));
    };
    for (int i = 0; i < 2000; ++i)
        step();
    std::deque<rdmultimedia::JitterBufferPacket> plain;
    int32_t plainStamp = 0;
    rdmultimedia::JitterBufferPacket plainOut;
    for (int i = 0; i < 4; ++i) {
        rdmultimedia::JitterBufferPacket packet;
        packet.data = payload;
        packet.stamp = plainStamp++;
        plain.push_back(packet);
    }
    const size_t allocationsBefore = rdbench::g_allocations;
    const int32_t stampBefore = stamp;
    rdbench::RunPairedBatches(state, kCallsPerBatch, 0, step, [&] {
        rdmultimedia::JitterBufferPacket packet;
        packet.data = payload;
        packet.stamp = plainStamp++;
        plain.push_back(packet);
        plainOut = std::move(plain.front());
        plain.pop_front();
        benchmark::DoNotOptimize(plainOut.stamp);
    });
    const double frames = double(stamp - stampBefore);
    state.counters["frames"] = frames;
    state.counters["target_frames"] = buffer.GetTargetSize();
    state.counters["allocations_per_frame"] = frames > 0 ? double(rdbench::g_allocations - allocationsBefore) / frames : 0;
}

std::shared_ptr<MultimediaPipeline::FusionData> Fused(int participants)
{
    std::mt19937 random(3);
    std::uniform_int_distribution<int> sample(-8000, 8000);
    std::vector<MultimediaPipeline::DataPtr> items;
    for (int p = 0; p < participants; ++p) {
        auto frame = rdmultimedia::AudioFrameMonoPCMInt16::Create(16000, 320);
        for (uint32_t i = 0; i < 320; ++i)
            frame->SampleData()[i] = int16_t(sample(random));
        frame->SetFrameState(1);
        items.push_back(frame);
    }
    return std::make_shared<MultimediaPipeline::FusionData>(items);
}

void BM_Mixer(benchmark::State& state)
{
    const int participants = int(state.range(0));
    const auto fused = Fused(participants);
    rdmultimedia::AudioMixerProcessor mixer;
    std::vector<const int16_t*> inputs;
    for (const auto& item : fused->GetItems())
        inputs.push_back(static_cast<const rdmultimedia::AudioFrameMonoPCMInt16&>(*item).SampleData());
    std::vector<int16_t> plain(320);
    size_t calls = 0;
    size_t allocations = 0;
    rdbench::RunPairedBatches(
        state, kCallsPerBatch, 640,
        [&] {
            const size_t before = rdbench::g_allocations;
            benchmark::DoNotOptimize(mixer.Process(fused));
            allocations += rdbench::g_allocations - before;
            ++calls;
        },
        [&] {
            std::memcpy(plain.data(), inputs[0], 640);
            for (size_t p = 1; p < inputs.size(); ++p) {
                const int16_t* in = inputs[p];
                for (size_t i = 0; i < 320; ++i)
                    plain[i] = int16_t(plain[i] + in[i]);
            }
            benchmark::DoNotOptimize(plain.data());
            benchmark::ClobberMemory();
        });
    state.counters["allocations_per_call"] = calls ? double(allocations) / double(calls) : 0;
}

} // namespace

BENCHMARK(BM_JitterBufferPutGet)->Iterations(300);
BENCHMARK(BM_Mixer)->Arg(1)->Arg(8)->Arg(32)->ArgName("participants")->Iterations(300);

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetLogLevel(rdhelper::LogLevel::Info);
    return rdbench::RunWithTargets(argc, argv,
                                   {
                                       {"BM_JitterBufferPutGet", "jitter buffer put and take beside std::deque", 3.0},
                                       {"BM_Mixer/participants:1", "mixer, 1 × 320 beside memcpy", 1.5},
                                       {"BM_Mixer/participants:8", "mixer, 8 × 320 beside memcpy and an int16 add loop", 1.5},
                                       {"BM_Mixer/participants:32", "mixer, 32 × 320 beside memcpy and an int16 add loop", 1.5},
                                   });
}
