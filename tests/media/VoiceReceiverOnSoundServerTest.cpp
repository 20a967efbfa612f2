// The voice receiver on the PulseAudio system of a private sound server: two partners' Opus
// frames of a 440 Hz and a 1 kHz tone arrive 20 ± 15 ms apart with 5% of them lost, are
// de-jittered, decoded, mixed and played into a null sink, whose monitor is recorded. Both tones
// are there well above the rest of the band, no stretch of silence is longer than one frame, and
// the first mix reaches the sink within the jitter buffer's target plus 60 ms of the first put.
#include "VoiceReceiveRig.h"

#include "media/VoiceReceiver.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/audio/JitterBufferB.h"
#include "media/pipeline/AudioJitterBufferFilter.h"
#include "media/voip/VoiceReceiverChannel.h"
#include "media/voip/VoiceReceiverChannelPipeline.h"
#include "media/voip/VoiceReceiverImplementation.h"
#include "platform/audio/AudioSystemChoice.h"
#include "platform/audio/FakeAudioSystem.h"
#include "platform/audio/PulseAudioSystem.h"
#include "support/Eventually.h"
#include "support/PrivateSoundServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <fstream>
#include <future>
#include <random>
#include <thread>
#include <vector>

namespace voicereceiveronsoundservertest {

using Side = rdtest::PseudoSocketPair::Side;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kRate = 16000;
constexpr uint32_t kBlock = 320;
constexpr int kFrames = 200; // 4 s of each partner

double Rms(const int16_t* samples, std::size_t count)
{
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    return count ? std::sqrt(sum / double(count)) : 0;
}

class VoiceReceiverOnSoundServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!rdtest::PrivateSoundServer::Available())
            GTEST_SKIP() << "pulseaudio is not installed";
        const std::string failure = server.Start();
        ASSERT_TRUE(failure.empty()) << failure;
        auto connection = rdplatform::PulseAudioSystem::Connect(std::chrono::seconds(10));
        ASSERT_TRUE(connection.status.Ok()) << connection.status.text;
        rdplatform::SetProcessAudioSystem(connection.system);
    }
    void TearDown() override
    {
        receiver.reset();
        rdplatform::SetProcessAudioSystem(std::make_shared<rdplatform::FakeAudioSystem>());
    }

    rdtest::PrivateSoundServer server{{"speaker"}};
    rdtest::VoiceReceiveRig rig;
    std::shared_ptr<rdmultimedia::VoiceReceiver> receiver;
};

TEST_F(VoiceReceiverOnSoundServerTest, TwoPartnersWithJitterAndLossAreBothHeardWithoutGaps)
{
    rdmultimedia::VoiceReceiver::Options options;
    options.enabled = true;
    options.implementation.finder = rig.finder;
    receiver = rdmultimedia::VoiceReceiver::Create(options);
    // A speaks in B's session, C in A's.
    const uint32_t sessionOfA = rig.Session(Side::B), sessionOfC = rig.Session(Side::A);
    rdtest::PartnerVoice a{440, rdtest::PartnerVoice::V3, 5000}, c{1000, rdtest::PartnerVoice::V3, 5000};
    receiver->AddParticipant(rig.Participant(Side::A), sessionOfA);
    receiver->AddParticipant(rig.Participant(Side::C), sessionOfC);
    receiver->ProcessCommand(a.Init(rig.Participant(Side::A)), sessionOfA);
    receiver->ProcessCommand(c.Init(rig.Participant(Side::C)), sessionOfC);

    // The first mixed frame with sound passes the tap just before the sink.
    struct Heard {
        std::atomic<bool> any{false};
        std::atomic<int64_t> at{0};
    };
    const auto heard = std::make_shared<Heard>();
    receiver->RegisterPlaybackDataObserver([heard](const MultimediaPipeline::DataPtr& item) {
        if (heard->any.load() || item->GetKind() != rdmultimedia::AudioFrameMonoPCMInt16::kKind)
            return;
        const auto& frame = static_cast<const rdmultimedia::AudioFrameMonoPCMInt16&>(*item);
        if (Rms(frame.SampleData(), frame.GetSampleCount()) > 100) {
            heard->at = Clock::now().time_since_epoch().count();
            heard->any = true;
        }
    });
    std::promise<void> playing;
    auto playingFuture = playing.get_future();
    std::atomic<bool> told{false};
    receiver->ConnectPlaybackStatusObserver([&](rdmultimedia::VoiceReceiverPlaybackStatus status) {
        if (status == rdmultimedia::VoiceReceiverPlaybackStatus::Playing && !told.exchange(true))
            playing.set_value();
    });
    const auto raw = server.Folder() / "speaker.raw";
    auto recorder = server.Record("speaker.monitor", raw, kRate, 1);
    ASSERT_TRUE(rdtest::Eventually([&] { return std::filesystem::exists(raw) && std::filesystem::file_size(raw) > 0; }));
    receiver->SetPlaybackActive(true);
    receiver->SetPlaybackState(true);
    ASSERT_EQ(playingFuture.wait_for(std::chrono::seconds(20)), std::future_status::ready);

    // Each partner's frames in stamp order, then sent at their arrival times: frame k is due at
    // k × 20 ms, give or take 15 ms, and one in twenty never comes.
    struct Arrival {
        Clock::duration at;
        std::shared_ptr<rdhelper::BCommand> command;
        uint32_t session;
    };
    std::vector<Arrival> arrivals;
    std::mt19937 random(20270102);
    std::uniform_int_distribution<int> jitter(-15, 15);
    std::uniform_real_distribution<double> loss(0, 1);
    for (const auto& [voice, participant, session] :
         {std::tuple{&a, rig.Participant(Side::A), sessionOfA}, std::tuple{&c, rig.Participant(Side::C), sessionOfC}})
        for (int k = 0; k < kFrames; ++k) {
            auto command = voice->NextData(participant);
            if (loss(random) < 0.05 && k > 0)
                continue;
            arrivals.push_back({std::chrono::milliseconds(20 * k + 15 + (k > 0 ? jitter(random) : -15)), command, session});
        }
    std::stable_sort(arrivals.begin(), arrivals.end(), [](const Arrival& x, const Arrival& y) { return x.at < y.at; });
    const auto start = Clock::now();
    for (const Arrival& arrival : arrivals) {
        // The partners' pace, on the real clock: the sink plays on it.
        std::this_thread::sleep_until(start + arrival.at);
        receiver->ProcessCommand(arrival.command, arrival.session);
    }
    ASSERT_TRUE(rdtest::Eventually([&] { return heard->any.load(); }));
    const auto firstPut = start.time_since_epoch().count();
    const double delayMs = std::chrono::duration<double, std::milli>(Clock::duration(heard->at.load() - firstPut)).count();

    // What is still in the buffers plays out; then the recording ends.
    const auto until = std::filesystem::file_size(raw) + kRate * 4 / 2;
    EXPECT_TRUE(rdtest::Eventually([&] { return std::filesystem::file_size(raw) >= until; }));
    recorder.Signal(SIGINT);
    recorder.Wait(std::chrono::seconds(10));

    std::promise<uint32_t> target;
    receiver->Inspect([&](const auto& implementation) {
        uint32_t most = 0;
        for (const auto& key : implementation->GetChannelKeys()) {
            const auto pipeline = std::dynamic_pointer_cast<rdmultimedia::VoiceReceiverChannelPipeline>(
                implementation->FindChannel(key.first, key.second)->GetPipeline());
            if (pipeline && pipeline->GetJitterFilter())
                most = std::max(most, pipeline->GetJitterFilter()->GetJitterBuffer()->GetTargetSize());
        }
        target.set_value(most);
    });
    const uint32_t targetFrames = target.get_future().get();
    ASSERT_GT(targetFrames, 0u);
    EXPECT_LE(delayMs, 20.0 * targetFrames + 60) << "target " << targetFrames << " frames";

    const std::vector<int16_t> samples = rdtest::ReadRawSamples(raw);
    std::size_t onset = 0;
    while (onset + kBlock <= samples.size() && Rms(&samples[onset], kBlock) < 300)
        onset += kBlock;
    ASSERT_LT(onset + kRate * 3, samples.size()) << "the mix never reached the sink";
    // The steady part: from half a second after the onset to the stream's last half second.
    const std::vector<int16_t> steady(samples.begin() + long(onset + kRate / 2), samples.begin() + long(onset + kRate * 3));
    const double tone440 = rdtest::ToneLevel(steady, 440), tone1000 = rdtest::ToneLevel(steady, 1000);
    double rest = 0;
    int bins = 0;
    for (double f = 100; f < 4000; f += 37) {
        if (std::fabs(f - 440) < 60 || std::fabs(f - 1000) < 60 || std::fabs(f - 880) < 30 || std::fabs(f - 2000) < 30)
            continue;
        const double level = rdtest::ToneLevel(steady, f);
        rest += level * level;
        ++bins;
    }
    rest = std::sqrt(rest / bins);
    EXPECT_GE(20 * std::log10(tone440 / rest), 20) << tone440 << " against " << rest;
    EXPECT_GE(20 * std::log10(tone1000 / rest), 20) << tone1000 << " against " << rest;
    // Concealment fills a lost frame; two silent frames in a row would be a gap the ear hears.
    int silentRun = 0, longest = 0;
    for (std::size_t at = 0; at + kBlock <= steady.size(); at += kBlock) {
        silentRun = Rms(&steady[at], kBlock) < 300 ? silentRun + 1 : 0;
        longest = std::max(longest, silentRun);
    }
    EXPECT_LE(longest, 1);
}

} // namespace voicereceiveronsoundservertest
