/*
 * Drives the encoding chains that turn 20 ms PCM frames into voice packets, one chain for each
 * protocol version. Chain asks CreateVoiceSenderEncodingPipeline for the first and last filter and
 * the init command, then hangs a collecting port on the last. Frames and statuses go in at the
 * head, and the tests read what the port collected straight after each call, without waiting.
 * Version 1 gathers four frames into a packet and so has a remainder to flush, while version 3
 * gives a packet for each frame.
 */
#include "media/voip/VoiceSenderEncodingPipeline.h"

#include "AudioCodecTestSignals.h"
#include "CollectingPort.h"
#include "core/BCommand.h"
#include "media/audio/AudioFrameEncoded.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/audio/DataTypeAudioFrame.h"
#include "media/pipeline/PipelineFactory.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace encodingpipelinetest {

using namespace rdmultimedia;
constexpr int EncodedFrame = MultimediaPipeline::DataKind::EncodedFrame;
constexpr int SenderStatus = MultimediaPipeline::DataKind::SenderStatus;

const DataTypeAudioFramePCM kVoiceType = AudioFrameMonoPCMInt16::MonoType(16000, 320);

// Cuts the index-th 20 ms piece out of the signal: 320 samples at 16000 Hz, 960 at 48000 Hz. Index
// 3 at 16000 Hz starts at sample 960. Reading wraps round at the signal's end, so the signal must
// not be empty.
std::shared_ptr<AudioFrameMonoPCMInt16> Frame(const std::vector<int16_t>& signal, size_t index, uint32_t rate = 16000)
{
    const uint32_t samples = rate / 50;
    auto frame = AudioFrameMonoPCMInt16::Create(rate, samples);
    for (uint32_t i = 0; i < samples; ++i)
        frame->SampleData()[i] = signal[(index * samples + i) % signal.size()];
    frame->SetFrameState(1);
    return frame;
}

struct Chain {
    explicit Chain(int version) : factory(nullptr, true)
    {
        // The call fills tail and holder through its parameters. For an unknown version tail stays
        // null, hence the check before the port is attached.
        head = CreateVoiceSenderEncodingPipeline(version, kVoiceType, tail, factory, holder);
        if (tail)
            tail->SetOutput(out.port);
    }
    MultimediaPipeline::PipelineFactory factory;
    std::shared_ptr<MultimediaPipeline::IFilter> head;
    std::shared_ptr<MultimediaPipeline::IFilter> tail;
    std::shared_ptr<rdhelper::BCommand> holder;
    rdtest::CollectingPort out;
};

TEST(VoiceSenderEncodingPipeline, VersionOneJoinsFourFramesIntoOneSpeexPacketAndFlushesOnStop)
{
    Chain chain(VoIP_V1);
    ASSERT_TRUE(chain.head);
    ASSERT_TRUE(chain.holder);
    EXPECT_EQ(chain.holder->GetType(), 41);
    EXPECT_EQ(chain.holder->GetParamU32(1).value, 1u);
    EXPECT_NE(chain.head, chain.tail);

    const auto signal = rdtest::media::Chirp(16000, 16000);
    for (size_t i = 0; i < 3; ++i)
        chain.head->Process(Frame(signal, i));
    // Three frames are held back without output; the fourth completes the packet.
    EXPECT_TRUE(chain.out.items.empty());
    chain.head->Process(Frame(signal, 3));
    ASSERT_EQ(chain.out.Kinds(), std::vector<int>{EncodedFrame});
    EXPECT_GT(static_cast<const AudioFrameEncoded&>(*chain.out.items[0]).GetEncodedData().length, 0u);

    // Two frames, then the sender stops: the partial packet goes out before the status.
    chain.head->Process(Frame(signal, 4));
    chain.head->Process(Frame(signal, 5));
    chain.head->Process(std::make_shared<MultimediaPipeline::ControlDataSenderStatus>(false));
    EXPECT_EQ(chain.out.Kinds(), (std::vector<int>{EncodedFrame, EncodedFrame, SenderStatus}));
}

TEST(VoiceSenderEncodingPipeline, VersionThreeEncodesEachFrameAndAnnouncesOpus)
{
    Chain chain(VoIP_V3);
    ASSERT_TRUE(chain.head);
    // A single filter is both ends of this chain, unlike version 1's.
    EXPECT_EQ(chain.head, chain.tail);
    ASSERT_TRUE(chain.holder);
    EXPECT_EQ(chain.holder->GetType(), 84);
    EXPECT_EQ(chain.holder->GetParamU32(1).value, 6u);
    // Parameters 2 and 4 equal the sample count and rate of kVoiceType, so a change to that type
    // has to be carried over here.
    EXPECT_EQ(chain.holder->GetParamU32(2).value, 320u);
    EXPECT_EQ(chain.holder->GetParamU32(3).value, 1u);
    EXPECT_EQ(chain.holder->GetParamU32(4).value, 16000u);
    EXPECT_EQ(chain.holder->GetParamU32(5).value, 1u);

    const auto signal = rdtest::media::Chirp(16000, 16000);
    for (size_t i = 0; i < 5; ++i)
        chain.head->Process(Frame(signal, i));
    EXPECT_EQ(chain.out.Kinds(), std::vector<int>(5, EncodedFrame));
}

TEST(VoiceSenderEncodingPipeline, AnUnknownVersionBuildsNothing)
{
    // The bare 3 is not the value of VoIP_V3, which does build a chain.
    for (const int version : {0, 3}) {
        Chain chain(version);
        EXPECT_FALSE(chain.head) << version;
        EXPECT_FALSE(chain.tail) << version;
        EXPECT_FALSE(chain.holder) << version;
    }
}

TEST(VoiceSenderEncodingPipeline, FramesOfAnotherRateAreRefusedWithOneLineUntilTheRateIsRightAgain)
{
    rdtest::LogCapture log;
    for (const int version : {VoIP_V1, VoIP_V3}) {
        Chain chain(version);
        const auto fast = rdtest::media::Chirp(48000, 48000);
        const auto voice = rdtest::media::Chirp(16000, 16000);
        // The frames that make one packet, so version 1 is given eight wrong frames and version 3
        // two.
        const size_t perPacket = version == VoIP_V1 ? 4 : 1;
        for (size_t i = 0; i < 2 * perPacket; ++i)
            chain.head->Process(Frame(fast, i, 48000));
        EXPECT_TRUE(chain.out.items.empty()) << version;
        // The same chain is used again: a refusal does not shut it, and just enough good frames
        // give exactly one packet.
        for (size_t i = 0; i < perPacket; ++i)
            chain.head->Process(Frame(voice, i));
        EXPECT_EQ(chain.out.Kinds(), std::vector<int>{EncodedFrame}) << version;
    }
    // One line for each of the two chains, although ten frames were refused in all. The capture
    // spans both passes of the loop.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "VoIP: Encoder for 16000 Hz refuses frames of 48000 Hz"), 2);
}

} // namespace encodingpipelinetest
