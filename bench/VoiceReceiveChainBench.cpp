// The voice receive chain of 1, 8 and 32 participants, one 20 ms frame at a time on the fake sound
// system: each partner's data command goes into the receiver (command receiver, jitter buffer,
// Opus decoder), the render callback ticks the playback clock (whose ticks run on the receiver's
// pool), the mixer sums the frames and the sink takes the mix; a frame counts once its mix has
// reached the tap. Beside it the same packets
// through N × opus_decode and a saturating summing loop. The process runs on one core, the
// receiver's pool threads included. Targets: within 1.2× of the yardstick at each size;
// "us_per_participant" at 32 within 1.3× of that at 1; "budget_percent" (one frame's time over
// 20 ms) at 32 participants below 10.
#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"
#include "support/VoiceChains.h"

#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/Logging.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/VoiceReceiver.h"
#include "media/codecs/AudioCodecFactory.h"
#include "media/codecs/IAudioCodec.h"
#include "media/pipeline/PipelineFactory.h"
#include "media/pipeline/ThreadPool.h"
#include "media/voip/VoIPV3Commands.h"
#include "media/voip/VoiceReceiverImplementation.h"
#include "platform/audio/AudioSystemChoice.h"
#include "platform/audio/FakeAudioSystem.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CServerClientBase.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using namespace rdbench::voice;

constexpr int kFramesPerBatch = 25;
constexpr int kIterations = 20;
// Packets to reach a steady stream before the timing starts.
constexpr int kWarmUpFrames = 100;
// Enough commands for every timed frame: the numbers of a stream only rise.
constexpr int kFrames = kWarmUpFrames + 2 * kFramesPerBatch * (kIterations + 2) + 50;
constexpr uint32_t kSessionId = 0x7B0001;

void ReceiveChain(benchmark::State& state)
{
    const int participants = int(state.range(0));
    StayOnOneCore();
    const auto system = std::make_shared<rdplatform::FakeAudioSystem>();
    rdplatform::SetProcessAudioSystem(system);
    const auto session = ListingSession(kSessionId, participants);
    std::vector<ParticipantIdentifier> ids;
    std::vector<Partner> partners;
    for (int i = 0; i < participants; ++i) {
        ids.emplace_back(kSessionId, 100 + i);
        partners.emplace_back(i, ids.back(), kFrames);
    }

    // The receiver's own pool size on one processor.
    const auto factory = std::make_shared<MultimediaPipeline::PipelineFactory>(
        MultimediaPipeline::ThreadPool::Create(rdmultimedia::VoiceReceiver::ThreadCountFor(1), L"VoIP: Receiver: "), true);
    rdmultimedia::VoiceReceiverImplementation::Options options;
    options.finder = [session](uint32_t id) -> std::shared_ptr<rdshared::CServerClientBase> {
        return id == kSessionId ? session : nullptr;
    };
    const auto receiver = rdmultimedia::VoiceReceiverImplementation::Create(factory, options);
    std::atomic<int64_t> mixed{0};
    receiver->RegisterPlaybackDataObserver([&](const MultimediaPipeline::DataPtr& item) {
        if (item->GetKind() == rdmultimedia::AudioFrameMonoPCMInt16::kKind)
            mixed.fetch_add(1, std::memory_order_release);
    });
    receiver->SetPlaybackActive(true);
    receiver->SetPlaybackState(true);
    for (int i = 0; i < participants; ++i) {
        receiver->AddParticipant(ids[size_t(i)], kSessionId);
        receiver->ProcessCommand(partners[size_t(i)].init, kSessionId);
    }

    int frame = 0;
    bool failed = false;
    // One frame: every partner's packet, then the device takes a period; the frame is done when
    // its mix has passed the tap, as the device needs it before the next period.
    const auto oneFrame = [&] {
        for (int i = 0; i < participants; ++i)
            receiver->ProcessCommand(partners[size_t(i)].commands[size_t(frame)], kSessionId);
        ++frame;
        const int64_t before = mixed.load(std::memory_order_acquire);
        system->PumpRender(320);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (mixed.load(std::memory_order_acquire) <= before) {
            if (Clock::now() > deadline) {
                failed = true;
                return;
            }
            std::this_thread::yield();
        }
    };
    // Until the jitter buffers play, a period gives no mix: the device's pace stands in.
    for (int f = 0; f < kWarmUpFrames; ++f) {
        for (int i = 0; i < participants; ++i)
            receiver->ProcessCommand(partners[size_t(i)].commands[size_t(frame)], kSessionId);
        ++frame;
        system->PumpRender(320);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (receiver->GetAudioPipeline()->GetSinkState() != rdmultimedia::AudioSinkState::Playing ||
        mixed.load() < kWarmUpFrames / 2)
        failed = true;

    RawMix raw(partners);
    const auto yardstickBatch = [&] {
        const auto start = Clock::now();
        for (int f = 0; f < kFramesPerBatch; ++f)
            raw.Frame();
        return Clock::now() - start;
    };
    const auto oursBatch = [&] {
        const auto start = Clock::now();
        for (int f = 0; f < kFramesPerBatch && !failed; ++f)
            oneFrame();
        return Clock::now() - start;
    };
    const Clock::duration total = rdbench::TimePairedGroups(state, oursBatch, yardstickBatch);
    if (failed || receiver->GetAudioPipeline()->GetSinkState() != rdmultimedia::AudioSinkState::Playing)
        state.SkipWithError("the mix did not reach the playing sink");
    const double timed = double(state.iterations()) * 2 * kFramesPerBatch;
    if (timed > 0) {
        const double perFrame = std::chrono::duration<double, std::micro>(total).count() / timed;
        state.counters["us_per_frame"] = perFrame;
        state.counters["budget_percent"] = perFrame / 20000.0 * 100.0;
        // Compared across the sizes: at 32 within 1.3 times of the figure at 1.
        state.counters["us_per_participant"] = perFrame / participants;
    }
    receiver->SetPlaybackState(false);
}

} // namespace

BENCHMARK(ReceiveChain)->Arg(1)->Arg(8)->Arg(32)->ArgName("participants")->Iterations(kIterations)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    // The program's default level: the statistics of level 0 are a debugging mode.
    rdhelper::CLogging::Instance().SetLogLevel(rdhelper::LogLevel::Info);
    const double within = 1.2;
    return rdbench::RunWithTargets(argc, argv,
                                   {
                                       {"ReceiveChain/participants:1", "1 participant beside opus_decode and a sum", within},
                                       {"ReceiveChain/participants:8", "8 participants beside 8 × opus_decode and a sum", within},
                                       {"ReceiveChain/participants:32", "32 participants beside 32 × opus_decode and a sum", within},
                                   });
}
