// How late a meeting's voice is heard: the speaker's microphone frame, from the sound system's
// hand-over of it to the period that plays it at a listener, through the whole path of one
// process: A's voice sender (capture, processing, Opus, its own pool), the tests' pseudo-socket
// pair standing for the service and the network, and B's voice receiver (channel, jitter buffer,
// decoder, mixer, playback sink) with 1, 8 or 32 participants speaking at once, A and test peers
// whose frames arrive on the same 20 ms pace. The fake sound system is driven on the real clock:
// a capture frame every 20 ms, the output's period 10 ms later.
//
// A speaks a tone that hops to a new pitch every 400 ms, from 1.8 kHz up in steps of 150 Hz (the
// peers' tones lie below 1.3 kHz; a pitch heard before would meet a noise suppressor that has
// learnt it). A hop's delay is from the hand-over of its first frame to the first played period
// where the new pitch has half the level it holds later and is louder than the one before. The
// same delay to two points on the way shows where it is spent: "sent_median_ms" to A's data
// command as it leaves (decoded by the benchmark), "mixed_median_ms" to the mixer's output at the
// tap before B's sink. Beside it, the yardstick of the same run: one raw opus_encode and
// opus_decode of the same frames plus the jitter buffer's target (its frames × 20 ms) for A's
// channel. Target: the delay's median adds at most 60 ms to the yardstick. Without a channel for
// every participant, or with hops never heard, the run says so.
#include "../tests/media/VoiceStacksRig.h"

#include "core/CLogging.h"
#include "core/Logging.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/audio/JitterBufferB.h"
#include "media/pipeline/AudioJitterBufferFilter.h"
#include "media/voip/VoiceReceiverChannel.h"
#include "media/voip/VoiceReceiverChannelPipeline.h"
#include "media/voip/VoiceReceiverImplementation.h"
#include "support/MeetingCommands.h"

#include <benchmark/benchmark.h>
#include <opus.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Side = rdtest::PseudoSocketPair::Side;
using rdhelper::ParticipantIdentifier;

constexpr int kRate = 16000;
constexpr int kFrame = 320;
constexpr auto kPeriod = std::chrono::milliseconds(20);
constexpr auto kRenderPhase = std::chrono::milliseconds(10);
constexpr int kFramesPerHop = 20;
constexpr int kHops = 14;
// Frames before the first timed hop: channels made, buffers filled, the capture's gain settled.
constexpr int kWarmUpFrames = 100;
constexpr int kFrames = kWarmUpFrames + kFramesPerHop * (kHops + 1);
constexpr double kFirstPitch = 1800, kPitchStep = 150;
constexpr double kMostAddedMs = 60;

double Pitch(int hop)
{
    return kFirstPitch + kPitchStep * hop;
}

double Level(std::span<const float> samples, double frequency)
{
    // Goertzel over one period.
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / kRate);
    double s1 = 0, s2 = 0;
    for (const float sample : samples) {
        const double s = sample + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return samples.empty() ? 0 : std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2)) / double(samples.size());
}

// A's microphone: the hopping tone, steady in level so that the gate stays open; hop 0 is the
// warm-up's pitch.
std::vector<float> SpeakerSignal()
{
    std::vector<float> samples(size_t(kFrame) * kFrames);
    double phase = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const int hop = int(i / kFrame) < kWarmUpFrames ? 0 : (int(i / kFrame) - kWarmUpFrames) / kFramesPerHop + 1;
        phase += 2 * M_PI * Pitch(hop) / kRate;
        samples[i] = float(0.2 * std::sin(phase));
    }
    return samples;
}

// The raw codec's part of the yardstick: one encode and one decode of each frame, in ms.
double RawOpusMs(const std::vector<float>& signal)
{
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &error);
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(30000));
    opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(1));
    OpusDecoder* decoder = opus_decoder_create(kRate, 1, &error);
    std::vector<int16_t> pcm(signal.size());
    for (size_t i = 0; i < signal.size(); ++i)
        pcm[i] = int16_t(signal[i] * 32767);
    unsigned char packet[4000];
    int16_t out[kFrame];
    const auto start = Clock::now();
    for (int f = 0; f < kFrames; ++f) {
        const int length = opus_encode(encoder, pcm.data() + size_t(f) * kFrame, kFrame, packet, sizeof packet);
        benchmark::DoNotOptimize(opus_decode(decoder, packet, length, out, kFrame, 0));
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kFrames;
    opus_encoder_destroy(encoder);
    opus_decoder_destroy(decoder);
    return ms;
}

// Frames of one point of the path with the time each passed it, kept from any thread.
struct Stamped {
    Clock::time_point at;
    std::vector<float> samples;
};
struct StampedFrames {
    std::mutex mutex;
    std::vector<Stamped> frames;

    void Add(std::vector<float> samples)
    {
        const auto at = Clock::now();
        const std::lock_guard lock(mutex);
        frames.push_back({at, std::move(samples)});
    }
};

// Each hop's delay at one point of the path, from the hand-over of its first frame: the first
// frame after it where the new pitch has half the level it holds (the median of a stretch's
// length from half a stretch on, where the frames carry it while the delay stays below half a
// stretch) and is louder than the pitch before.
std::vector<double> HopDelays(const std::vector<Stamped>& frames, const std::vector<Clock::time_point>& captured)
{
    std::vector<double> delays;
    for (int hop = 1; hop <= kHops; ++hop) {
        const auto handedOver = captured.at(size_t(kWarmUpFrames + (hop - 1) * kFramesPerHop));
        const auto from = std::find_if(frames.begin(), frames.end(), [&](const Stamped& frame) { return frame.at >= handedOver; });
        if (frames.end() - from < kFramesPerHop * 3 / 2)
            break;
        std::vector<double> levels, before;
        for (auto frame = from; frame != frames.end() && frame != from + 2 * kFramesPerHop; ++frame) {
            levels.push_back(Level(frame->samples, Pitch(hop)));
            before.push_back(Level(frame->samples, Pitch(hop - 1)));
        }
        std::vector<double> held(levels.begin() + kFramesPerHop / 2, levels.begin() + kFramesPerHop * 3 / 2);
        std::sort(held.begin(), held.end());
        const double steady = held[held.size() / 2];
        for (int p = 0; p < kFramesPerHop && steady > 0.001; ++p)
            if (levels[size_t(p)] >= steady / 2 && levels[size_t(p)] > before[size_t(p)]) {
                delays.push_back(std::chrono::duration<double, std::milli>((from + p)->at - handedOver).count());
                break;
            }
    }
    std::sort(delays.begin(), delays.end());
    return delays;
}

double Median(const std::vector<double>& sorted)
{
    return sorted.empty() ? 0 : sorted[sorted.size() / 2];
}

std::vector<float> Floats(const int16_t* samples, size_t count)
{
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = float(samples[i]) / 32768.0f;
    return out;
}

struct Verdict {
    double medianMs = 0, yardstickMs = 0;
};
std::map<int, Verdict>& Verdicts()
{
    static std::map<int, Verdict> verdicts;
    return verdicts;
}

void BM_MeetingVoiceLatency(benchmark::State& state)
{
    const int participants = int(state.range(0));
    const auto system = std::make_shared<rdplatform::FakeAudioSystem>();
    rdplatform::SetProcessAudioSystem(system);
    const std::vector<float> signal = SpeakerSignal();
    const double rawMs = RawOpusMs(signal);

    rdtest::VoiceStacks stacks;
    const uint32_t session = stacks.pair[Side::B].sessionId;
    // The test peers: C and more listed in B's session, each a tone of its own, encoded before
    // the run; alone, A speaks to B without C.
    std::vector<ParticipantIdentifier> peers;
    std::vector<std::vector<std::shared_ptr<rdhelper::BCommand>>> peerFrames;
    if (participants == 1)
        stacks.receiver->RemoveParticipant(stacks.pair[Side::C].participant, session);
    for (int i = 1; i < participants; ++i) {
        if (i == 1) {
            peers.push_back(stacks.pair[Side::C].participant);
        } else {
            peers.emplace_back(0x7C0000 + uint32_t(i), 1);
            stacks.pair[Side::B].manager->AddParticipant(*rdtest::meeting::Participant(peers.back(), 0, L"Peer"));
            stacks.receiver->AddParticipant(peers.back(), session);
        }
        rdtest::PartnerVoice voice(300 + 31 * (i - 1), rdtest::PartnerVoice::V3, 500);
        stacks.receiver->ProcessCommand(voice.Init(peers.back()), session);
        auto& frames = peerFrames.emplace_back();
        for (int f = 0; f < kFrames; ++f)
            frames.push_back(voice.NextData(peers.back()));
    }
    // The mixer's frames as they pass the tap.
    const auto mixed = std::make_shared<StampedFrames>();
    stacks.receiver->RegisterPlaybackDataObserver([mixed](const MultimediaPipeline::DataPtr& item) {
        if (item->GetKind() != rdmultimedia::AudioFrameMonoPCMInt16::kKind)
            return;
        const auto& frame = static_cast<const rdmultimedia::AudioFrameMonoPCMInt16&>(*item);
        mixed->Add(Floats(frame.SampleData(), frame.GetSampleCount()));
    });
    stacks.StartPlayback();
    stacks.StartSender();
    const bool subscribed = rdtest::Eventually([&] { return stacks.BSubscribedToA(); });
    // A's data commands as they leave, decoded by a decoder of the benchmark's own; the observer
    // owns it.
    struct Sent : StampedFrames {
        Sent()
        {
            int error = 0;
            decoder = opus_decoder_create(kRate, 1, &error);
        }
        ~Sent() { opus_decoder_destroy(decoder); }
        Sent(const Sent&) = delete;
        Sent& operator=(const Sent&) = delete;
        OpusDecoder* decoder = nullptr;
    };
    const auto sent = std::make_shared<Sent>();
    stacks.sender->ConnectSentCommandsObserver(
        [sent](const rdhelper::BCommand& command) {
            if (command.GetType() != rdmultimedia::VoIPV3::kDataCommand)
                return;
            const rdhelper::ByteArrayTuple bytes = command.GetParam(rdmultimedia::VoIPV3::kParamFrame);
            int16_t pcm[kFrame];
            const int decoded = opus_decode(sent->decoder, bytes.data.get(), int32_t(bytes.length), pcm, kFrame, 0);
            sent->Add(Floats(pcm, size_t(std::max(decoded, 0))));
        },
        int(stacks.pair[Side::A].sessionId));

    // The periods played, with the time each was asked for.
    std::vector<Stamped> played;
    std::vector<Clock::time_point> captured;
    const auto start = Clock::now() + kPeriod;
    for (int f = 0; f < kFrames && subscribed; ++f) {
        const auto due = start + f * kPeriod;
        std::this_thread::sleep_until(due);
        captured.push_back(Clock::now());
        system->InjectCapture(std::span<const float>(signal.data() + size_t(f) * kFrame, kFrame));
        for (size_t p = 0; p < peers.size(); ++p)
            stacks.receiver->ProcessCommand(peerFrames[p][size_t(f)], session);
        std::this_thread::sleep_until(due + kRenderPhase);
        const auto now = Clock::now();
        const std::span<const float> out = system->PumpRender(kFrame);
        played.push_back({now, std::vector<float>(out.begin(), out.end())});
    }

    std::promise<std::pair<size_t, uint32_t>> inspected;
    const ParticipantIdentifier speaker = stacks.pair[Side::A].participant;
    stacks.receiver->Inspect([&](const std::shared_ptr<rdmultimedia::VoiceReceiverImplementation>& implementation) {
        uint32_t target = 0;
        if (const auto channel = implementation->FindChannel(session, speaker))
            if (const auto pipeline =
                    std::dynamic_pointer_cast<rdmultimedia::VoiceReceiverChannelPipeline>(channel->GetPipeline());
                pipeline && pipeline->GetJitterFilter())
                target = pipeline->GetJitterFilter()->GetJitterBuffer()->GetTargetSize();
        inspected.set_value({implementation->GetChannelCount(), target});
    });
    const auto [channels, targetFrames] = inspected.get_future().get();

    const std::vector<double> delays = subscribed ? HopDelays(played, captured) : std::vector<double>{};
    std::vector<double> mixedDelays, sentDelays;
    if (subscribed) {
        const std::lock_guard mixedLock(mixed->mutex);
        mixedDelays = HopDelays(mixed->frames, captured);
        const std::lock_guard sentLock(sent->mutex);
        sentDelays = HopDelays(sent->frames, captured);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(delays.data());
    const double median = Median(delays);
    const double yardstick = rawMs + 20.0 * targetFrames;
    state.counters["delay_median_ms"] = median;
    state.counters["delay_most_ms"] = delays.empty() ? 0 : delays.back();
    state.counters["sent_median_ms"] = Median(sentDelays);
    state.counters["mixed_median_ms"] = Median(mixedDelays);
    state.counters["yardstick_ms"] = yardstick;
    state.counters["raw_opus_ms"] = rawMs;
    state.counters["target_frames"] = targetFrames;
    state.counters["added_ms"] = median - yardstick;
    state.counters["hops_heard"] = double(delays.size());
    if (!subscribed)
        state.SkipWithError("B never subscribed to A's voice streams");
    else if (channels != size_t(participants))
        state.SkipWithError("the receiver has not a channel for every participant");
    else if (delays.size() < size_t(kHops) - 1)
        state.SkipWithError("hops of the speaker's tone were not heard");
    else
        Verdicts()[participants] = {median, yardstick};
}
BENCHMARK(BM_MeetingVoiceLatency)->Arg(1)->Arg(8)->Arg(32)->ArgName("participants")->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The program's default level: the statistics of level 0 are a debugging mode.
    rdhelper::CLogging::Instance().SetLogLevel(rdhelper::LogLevel::Info);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nTargets (the delay's median less the raw codec's time and the jitter buffer's target)\n");
    for (const int participants : {1, 8, 32}) {
        const auto found = Verdicts().find(participants);
        if (found == Verdicts().end()) {
            std::printf("  voice delay at %2d participants%-30s not run\n", participants, "");
            continue;
        }
        const double added = found->second.medianMs - found->second.yardstickMs;
        std::printf("  voice delay at %2d participants: %6.1f ms beside %5.1f ms, adds %5.1f ms (at most %.0f): %s\n",
                    participants, found->second.medianMs, found->second.yardstickMs, added, kMostAddedMs,
                    added <= kMostAddedMs ? "met" : "NOT MET");
    }
    benchmark::Shutdown();
    return 0;
}
