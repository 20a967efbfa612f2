#include "core/BCommand.h"
#include "media/audio/AudioFramePCMInt16.h"
#include "media/audio/CEncodedAudioData.h"
#include "media/codecs/AudioCodecFactory.h"
#include "media/codecs/IAudioCodec.h"
#include "media/CollectingPort.h"
#include "media/pipeline/Clock.h"
#include "media/pipeline/PipelineFactory.h"
#include "media/remoteaudio/AudioPCMToStereoProcessor.h"
#include "media/remoteaudio/CRemoteAudioPlayer.h"
#include "media/remoteaudio/RemoteAudioPipeline.h"
#include "support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace {

using rdhelper::BCommand;
using rdmultimedia::AudioFormat;
using rdmultimedia::RemoteAudioPipeline;

std::shared_ptr<BCommand> OpusDescription(uint32_t frameSize, uint32_t channels, uint32_t framesPerPacket)
{
    auto command = std::make_shared<BCommand>(74);
    command->SetParamU32(1, 6);
    command->SetParamU32(2, frameSize);
    command->SetParamU32(3, channels);
    command->SetParamU32(4, 48000);
    command->SetParamU32(5, framesPerPacket);
    return command;
}

struct Rig {
    std::shared_ptr<MultimediaPipeline::PipelineFactory> factory =
        std::make_shared<MultimediaPipeline::PipelineFactory>(nullptr, true);
    std::shared_ptr<MultimediaPipeline::Clock> clock = factory->CreateClock();
    rdtest::CollectingPort output;
    int released = 0;

    rdmultimedia::RemoteAudioPlayerConfig Config()
    {
        rdmultimedia::RemoteAudioPlayerConfig config;
        config.factory = factory;
        config.clock = clock;
        config.outputProvider = [this] { return output.port; };
        config.releaseCallback = [this](const auto& port) { released += port == output.port; };
        return config;
    }
};

struct Shape {
    uint32_t packetSamples;
    double packetDuration;
    bool stereoStage;
    bool operator==(const Shape&) const = default;
};

Shape ShapeOf(uint32_t channels, uint32_t frameSize, uint32_t framesPerPacket)
{
    Rig rig;
    const auto player =
        rdmultimedia::CreateRemoteAudioPlayer(rig.Config(), {48000, 16, channels, 2}, OpusDescription(frameSize, channels, framesPerPacket));
    const auto& pipeline = static_cast<rdmultimedia::RemoteAudioReceiverToPipelineAdapter&>(*player).GetPipeline();
    return {pipeline.GetPacketSamples(), pipeline.GetPacketDuration(), pipeline.HasStereoStage()};
}

TEST(RemoteAudioPipelineTest, PacketLengthAndStereoStageFollowTheSourceAndTheCodec)
{
    rdtest::LogCapture log(0);
    EXPECT_EQ(ShapeOf(1, 960, 1), (Shape{960, 20.0, true}));
    EXPECT_EQ(ShapeOf(2, 1920, 1), (Shape{960, 20.0, false}));
    EXPECT_EQ(ShapeOf(1, 480, 2), (Shape{960, 20.0, true}));
    EXPECT_EQ(ShapeOf(2, 240, 23), (Shape{2760, 57.5, false}));
    EXPECT_THAT(log.Text(), testing::HasSubstr("RA: Create  RemoteAudioPipeline for ch = 1"));
}

// A source whose layout the decoder does not give builds nothing: its frames would reach the
// output stage as if they were of the source's layout.
TEST(RemoteAudioPipelineTest, ASourceThatDisagreesWithTheDecoderBuildsNothing)
{
    struct Case {
        AudioFormat source;
        uint32_t codecChannels, frameSize;
    };
    for (const Case& c : {Case{{48000, 16, 2, 2}, 1, 960}, Case{{48000, 16, 1, 2}, 2, 1920}, Case{{48000, 8, 1, 1}, 1, 960}}) {
        rdtest::LogCapture log(0);
        Rig rig;
        const auto player = rdmultimedia::CreateRemoteAudioPlayer(rig.Config(), c.source, OpusDescription(c.frameSize, c.codecChannels, 1));
        const auto& pipeline = static_cast<rdmultimedia::RemoteAudioReceiverToPipelineAdapter&>(*player).GetPipeline();
        EXPECT_FALSE(pipeline.IsBuilt()) << c.source.channels << " " << c.codecChannels;
        player->AddPacket({4, std::shared_ptr<uint8_t[]>(new uint8_t[4]{1, 0, 1, 0})}, 1);
        EXPECT_TRUE(rig.output.items.empty());
        EXPECT_THAT(log.Text(), testing::HasSubstr("does not fit the decoder's " + std::to_string(c.codecChannels) + " channels"));
    }
}

TEST(RemoteAudioPipelineTest, AnUnsupportedCodecLogsOnceAndDropsEveryPush)
{
    rdtest::LogCapture log(0);
    Rig rig;
    auto description = std::make_shared<BCommand>(74);
    description->SetParamU32(1, 2);
    {
        const auto player = rdmultimedia::CreateRemoteAudioPlayer(rig.Config(), {48000, 16, 1, 2}, description);
        for (uint32_t i = 1; i <= 5; ++i)
            player->AddPacket({4, std::shared_ptr<uint8_t[]>(new uint8_t[4]{1, 0, 1, 0})}, i);
        player->ResetStream();
        EXPECT_TRUE(player->NeedsRecreation({48000, 16, 1, 2}, description));
        EXPECT_TRUE(rig.output.items.empty());
    }
    int lines = 0;
    for (const std::string& line : log.Lines())
        lines += line.find("AudioCodec: Codec 2 not supported by this client version") != std::string::npos;
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(rig.released, 1);
}

TEST(RemoteAudioPipelineTest, AnEmptyConfigurationMakesTheClassicPlayer)
{
    const auto player = rdmultimedia::CreateRemoteAudioPlayer({}, {48000, 16, 1, 2}, OpusDescription(960, 1, 1));
    EXPECT_NE(dynamic_cast<rdmultimedia::CRemoteAudioPlayer*>(player.get()), nullptr);
}

TEST(RemoteAudioPipelineTest, AMonoStreamArrivesAsStereoPlaybackFramesPacedByTheClock)
{
    Rig rig;
    auto description = OpusDescription(960, 1, 1);
    std::shared_ptr<rdmultimedia::IAudioCodec> encoder;
    rdmultimedia::OpusInitData init;
    init.frameSize = 960;
    init.sampleRate = 48000;
    init.channels = 1;
    init.quality = 64000;
    init.framesPerPacket = 1;
    init.application = rdmultimedia::OpusInitData::kApplicationAudio;
    std::shared_ptr<BCommand> written;
    rdmultimedia::CreateAudioCodec(encoder, written, 6, init);
    ASSERT_TRUE(encoder);
    const auto player = rdmultimedia::CreateRemoteAudioPlayer(rig.Config(), {48000, 16, 1, 2}, description);
    EXPECT_FALSE(player->NeedsRecreation({48000, 16, 1, 2}, description));
    EXPECT_TRUE(player->NeedsRecreation({48000, 16, 2, 2}, description));

    std::vector<int16_t> tone(960);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = int16_t(8000 * std::sin(2 * M_PI * 1000 * double(i) / 48000));
    std::vector<uint8_t> packet(4000);
    for (uint32_t number = 1; number <= 30; ++number) {
        const int length = encoder->Process(tone.data(), packet.data(), 1920, unsigned(packet.size()), false);
        ASSERT_GT(length, 0);
        rdmultimedia::CEncodedAudioData block;
        std::shared_ptr<uint8_t[]> bytes(new uint8_t[length]);
        std::copy(packet.begin(), packet.begin() + length, bytes.get());
        block.Append(bytes, uint32_t(length));
        BCommand carrier(73);
        block.WriteToCommand(carrier, 1);
        const auto payload = carrier.GetParam(1);
        player->AddPacket({payload.length, payload.data}, number);
        rig.clock->Tick(1);
    }
    std::size_t stereoFrames = 0;
    for (const auto& item : rig.output.items) {
        if (item->GetKind() != rdmultimedia::AudioFramePCMInt16::kKind)
            continue;
        const auto& frame = static_cast<const rdmultimedia::AudioFramePCMInt16&>(*item);
        ASSERT_EQ(frame.GetSampleCount(), 1920u);
        ASSERT_EQ(frame.GetAudioType().GetChannels(), 2u);
        for (uint32_t i = 0; i < 1920; i += 2)
            ASSERT_EQ(frame.SampleData()[i], frame.SampleData()[i + 1]);
        ++stereoFrames;
    }
    EXPECT_GT(stereoFrames, 10u);
}

TEST(RemoteAudioPipelineTest, StereoConversionDuplicatesMonoAndRefusesOtherLayouts)
{
    const rdmultimedia::DataTypeAudioFramePCM out = RemoteAudioPipeline::PlaybackOutputType();
    rdmultimedia::AudioPCMToStereoProcessor stereo(out);
    rdmultimedia::DataTypeAudioFramePCM mono = out;
    mono.SetChannels(1);
    auto input = rdmultimedia::AudioFramePCMInt16::Create(mono);
    for (uint32_t i = 0; i < input->GetSampleCount(); ++i)
        input->SampleData()[i] = int16_t(i);
    const auto result = stereo.Process(input);
    ASSERT_NE(result, nullptr);
    const auto& frame = static_cast<const rdmultimedia::AudioFramePCMInt16&>(*result);
    EXPECT_EQ(frame.SampleData()[1918], 959);
    EXPECT_EQ(frame.SampleData()[1919], 959);

    const auto two = rdmultimedia::AudioFramePCMInt16::Create(out);
    EXPECT_EQ(stereo.Process(two), two);
    rdmultimedia::DataTypeAudioFramePCM six = out;
    six.SetChannels(6);
    rdtest::LogCapture log(0);
    EXPECT_EQ(stereo.Process(rdmultimedia::AudioFramePCMInt16::Create(six)), nullptr);
    EXPECT_THAT(log.Text(), testing::HasSubstr("MonoToStereoConvertProcessor unsuported input format"));
}

} // namespace
