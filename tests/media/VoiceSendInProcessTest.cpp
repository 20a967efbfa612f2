// The voice send path of one session in process, from the gate to the partner's socket: a ten
// second speech-like signal (chirps with pauses) passes the noise gate and the format channels of
// side A, whose session-format channels send it over the tests' pseudo-socket pair. Side B decodes
// what arrives with the command reader and a decoder made from the init command.
#include "AudioCodecTestSignals.h"
#include "VoiceSenderRig.h"

#include "core/BCommand.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/codecs/AudioCodecFactory.h"
#include "media/codecs/IAudioCodec.h"
#include "media/pipeline/NoiseGateHysteresis.h"
#include "media/pipeline/PipeInterfaces.h"
#include "media/voip/VoIPV3Commands.h"
#include "media/voip/VoiceSenderSession.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace voicesendinprocesstest {

using namespace rdmultimedia;
using rdhelper::BCommand;
using rdtest::PseudoSocketPair;

constexpr uint32_t kRate = 16000;
constexpr uint32_t kFrame = 320;
constexpr uint32_t kFrames = 500;
constexpr uint32_t kLeadPauseFrames = 25;
constexpr uint32_t kSpeechFrames = 75;
constexpr uint32_t kPauseFrames = 37;
constexpr uint32_t kSegments = 4;
// What the gate may add to a segment: its release (300 ms) and look-ahead (25 ms), and a frame
// on each side for where the thresholds fall within a frame.
constexpr uint32_t kHangOverFrames = 15 + 2 + 2;

// Chirps of 1.5 s with a syllable-like envelope, between pauses of silence.
struct SpeechSignal {
    SpeechSignal() : samples(kFrames * kFrame, 0)
    {
        const auto chirp = rdtest::media::Chirp(kRate, kSpeechFrames * kFrame);
        for (uint32_t k = 0; k < kSegments; ++k) {
            const uint32_t start = (kLeadPauseFrames + k * (kSpeechFrames + kPauseFrames)) * kFrame;
            starts.push_back(start);
            for (uint32_t i = 0; i < chirp.size(); ++i) {
                const double envelope = 0.6 + 0.4 * std::sin(2 * M_PI * 4.0 * i / kRate);
                samples[start + i] = int16_t(chirp[i] * envelope);
            }
        }
    }
    std::vector<int16_t> samples;
    std::vector<uint32_t> starts;
};

// The best normalised correlation of `decoded` with the signal from `start` on, over lags of the
// decoded sound behind or ahead of it, on a window inside the utterance.
double CorrelationInSpeech(const std::vector<int16_t>& signal, uint32_t start, const std::vector<int16_t>& decoded)
{
    constexpr int kFrom = 3200, kWindow = 8000, kMinLag = -1600, kMaxLag = 800;
    double best = -1;
    for (int lag = kMinLag; lag <= kMaxLag; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        for (int j = kFrom; j < kFrom + kWindow && j < int(decoded.size()); ++j) {
            const long at = long(start) + lag + j;
            if (at < 0 || at >= long(signal.size()))
                continue;
            const double x = signal[size_t(at)], y = decoded[size_t(j)];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        if (xx > 0 && yy > 0)
            best = std::max(best, xy / std::sqrt(xx * yy));
    }
    return best;
}

class VoiceSendInProcess : public ::testing::Test, public rdtest::VoiceSenderRig {
protected:
    // The gate in front of both format channels, as the voice sender's capture pipeline feeds them.
    void SendThroughGate(const SpeechSignal& signal)
    {
        auto gate = std::make_shared<NoiseGateHysteresis>(kRate);
        gate->SetOutput(std::make_shared<MultimediaPipeline::PipeInputPort>([this](const MultimediaPipeline::DataPtr& item) {
            // The distribution of the capture pipe: every channel gets its own copy.
            v3->GetInput()->Process(MultimediaPipeline::DataPtr(item->Clone()));
            v1->GetInput()->Process(item);
        }));
        for (uint32_t f = 0; f < kFrames; ++f) {
            auto frame = AudioFrameMonoPCMInt16::Create(kRate, kFrame);
            std::copy_n(signal.samples.begin() + long(f) * kFrame, kFrame, frame->SampleData());
            frame->SetFrameState(1);
            frame->SetTimestamp(int64_t(f) * 20000);
            gate->Process(frame);
        }
    }

    std::shared_ptr<VoiceSenderSessionFormatChannelManager> StartTransmitting(VoiceSenderSession& record)
    {
        auto manager = MakeManager(PseudoSocketPair::A);
        record.Init(int(pair[PseudoSocketPair::A].sessionId), manager, L"VoIP: Sender: ");
        record.SetTransmission(true);
        return manager;
    }
};

TEST_F(VoiceSendInProcess, GatedSpeechArrivesAsVersionThreeCommandsThatDecodeBackAndNothingInThePauses)
{
    VoiceSenderSession record;
    const auto manager = StartTransmitting(record);
    ASSERT_TRUE(rdtest::Eventually([&] { return HasSender(manager, VoIP_V3); }));
    AnnounceStreams();
    Subscribe(rdtest::kControlStream, true);
    Subscribe(rdtest::kDataStream, true);
    ASSERT_TRUE(rdtest::Eventually([&] { return v3Activity->Values() == std::vector<bool>{true}; }));

    const SpeechSignal signal;
    SendThroughGate(signal);
    // Everything sent has reached B once the manager's and the pipes' strands are through.
    OnStrand(manager, [](const auto&) { return 0; });

    // B's queue in order: the init command, then per utterance its data commands and a stop.
    std::vector<BCommand> arrived;
    uint32_t dataCount = 0;
    ASSERT_TRUE(rdtest::Eventually([&] {
        for (auto& command : AllReceivedByB()) {
            dataCount += command.GetType() == VoIPV3::kDataCommand;
            arrived.push_back(std::move(command));
        }
        const long stopCount = std::count_if(arrived.begin(), arrived.end(),
                                             [](const BCommand& c) { return c.GetType() == VoIPV3::kStopCommand; });
        return dataCount >= kSegments * kSpeechFrames && stopCount >= long(kSegments);
    }));

    VoIPV3CommandReader reader;
    std::shared_ptr<IAudioCodec> decoder;
    std::vector<std::vector<int16_t>> bursts;
    std::vector<int16_t> current;
    uint32_t currentFrames = 0;
    std::vector<uint32_t> frameCounts;
    uint32_t lastCounter = 0;
    for (const BCommand& command : arrived) {
        const V3Command read = reader.Read(command);
        switch (read.kind) {
        case V3Command::Kind::Init:
            CreateAudioCodecFromDescription(decoder, std::make_shared<BCommand>(command));
            break;
        case V3Command::Kind::Data: {
            ASSERT_TRUE(decoder) << "data before the init command";
            EXPECT_EQ(read.counter, lastCounter + 1);
            lastCounter = read.counter;
            ASSERT_EQ(read.frames.size(), 1u);
            std::vector<int16_t> pcm(kFrame);
            const V3FrameSpan& span = read.frames[0];
            EXPECT_EQ(decoder->Process(read.payload.data.get() + span.offset, pcm.data(), int(span.length),
                                       unsigned(pcm.size() * 2), false),
                      1);
            current.insert(current.end(), pcm.begin(), pcm.end());
            ++currentFrames;
            break;
        }
        case V3Command::Kind::Stop:
            EXPECT_EQ(read.counter, lastCounter);
            // The gate's first closed frame says so before any speech: a stop after nothing.
            if (currentFrames > 0) {
                bursts.push_back(std::move(current));
                frameCounts.push_back(currentFrames);
            }
            current.clear();
            currentFrames = 0;
            break;
        default:
            ADD_FAILURE() << "unexpected command " << int(command.GetType());
        }
    }
    EXPECT_EQ(currentFrames, 0u) << "data after the last stop";

    // The gate starts in its release: the silence of its first 300 ms goes out as one short burst.
    ASSERT_FALSE(bursts.empty());
    if (bursts.size() == kSegments + 1) {
        EXPECT_LE(frameCounts.front(), kHangOverFrames);
        EXPECT_LT(*std::max_element(bursts.front().begin(), bursts.front().end()), 100);
        bursts.erase(bursts.begin());
        frameCounts.erase(frameCounts.begin());
    }
    // Then one burst per utterance, no longer than the utterance and the gate's hang-over: nothing
    // went out in the pauses.
    ASSERT_EQ(bursts.size(), size_t(kSegments)) << ::testing::PrintToString(frameCounts);
    for (uint32_t k = 0; k < kSegments; ++k) {
        EXPECT_GE(frameCounts[k] + 5, kSpeechFrames) << k;
        EXPECT_LE(frameCounts[k], kSpeechFrames + kHangOverFrames) << k;
        EXPECT_GT(CorrelationInSpeech(signal.samples, signal.starts[k], bursts[k]), 0.9) << k;
    }
    record.Terminate();
}

TEST_F(VoiceSendInProcess, AVersionOnePartnerGetsSpeexPacketsAndEndOfTalk)
{
    VoiceSenderSession record;
    const auto manager = StartTransmitting(record);
    ParticipantAdded(PseudoSocketPair::A, PseudoSocketPair::B);
    ASSERT_TRUE(rdtest::Eventually([&] { return v1Activity->Values() == std::vector<bool>{true}; }));

    const SpeechSignal signal;
    SendThroughGate(signal);
    OnStrand(manager, [](const auto&) { return 0; });
    // The Speex description and the packets go on the session's standard stream to B.
    std::vector<BCommand> received;
    ASSERT_TRUE(rdtest::Eventually([&] {
        for (auto& command : AllReceivedByB())
            received.push_back(std::move(command));
        return std::count_if(received.begin(), received.end(), [](const BCommand& c) { return c.GetType() == 54; }) >=
               long(kSegments);
    }));
    std::vector<BCommand> descriptions, sent;
    for (const BCommand& command : received)
        (command.GetType() == 41 ? descriptions : sent).push_back(command);
    ASSERT_EQ(descriptions.size(), 1u);
    std::shared_ptr<IAudioCodec> decoder;
    CreateAudioCodecFromDescription(decoder, std::make_shared<BCommand>(descriptions[0]));
    ASSERT_TRUE(decoder);
    EXPECT_TRUE(pair.Unroutable(PseudoSocketPair::A).empty());
    // Packets per end of talk.
    std::vector<uint32_t> talks;
    uint32_t packets = 0, inTalk = 0;
    int16_t loudest = 0;
    for (const BCommand& command : sent) {
        EXPECT_EQ(command.GetParamU8(BCommand::ParamCommandClass).value, 4);
        if (command.GetType() == 43) {
            ++packets;
            ++inTalk;
            const auto bytes = command.GetParam(1);
            std::vector<int16_t> pcm(4 * kFrame);
            EXPECT_EQ(decoder->Process(bytes.data.get(), pcm.data(), int(bytes.length), unsigned(pcm.size() * 2), false), 0);
            loudest = std::max(loudest, *std::max_element(pcm.begin(), pcm.end()));
        } else if (command.GetType() == 54) {
            // The gate's first closed frame gives one before any packet.
            if (inTalk > 0)
                talks.push_back(inTalk);
            inTalk = 0;
        }
    }
    // As with version 3, the gate's start-up release comes first, then one talk per utterance.
    if (talks.size() == kSegments + 1) {
        EXPECT_LE(talks.front(), kHangOverFrames / 4 + 1);
        packets -= talks.front();
        talks.erase(talks.begin());
    }
    EXPECT_EQ(talks.size(), size_t(kSegments)) << ::testing::PrintToString(talks);
    EXPECT_GT(loudest, 2000) << "the packets hold the speech";
    EXPECT_GE(packets, kSegments * kSpeechFrames / 4);
    EXPECT_LE(packets, kSegments * ((kSpeechFrames + kHangOverFrames) / 4 + 1));
    record.Terminate();
}

} // namespace voicesendinprocesstest
