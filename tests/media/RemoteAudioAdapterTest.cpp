// The remote-audio adapter's items, the block decoder's bounds and the mono to stereo conversion.
#include "media/remoteaudio/AudioPCMToStereoProcessor.h"
#include "media/remoteaudio/RemoteAudioDecoderProcessor.h"
#include "media/remoteaudio/RemoteAudioPipeline.h"

#include "CollectingPort.h"
#include "core/WallClock.h"
#include "media/audio/AudioFrameEncoded.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/audio/AudioFramePCMInt16.h"
#include "media/audio/CEncodedAudioData.h"
#include "media/audio/ControlDataMuteChannel.h"
#include "media/codecs/IAudioCodec.h"
#include "media/pipeline/Data.h"
#include "media/pipeline/PipelineFactory.h"
#include "support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace remoteaudioadaptertest {

using namespace rdmultimedia;
namespace DataKind = MultimediaPipeline::DataKind;

// Fills every frame it decodes with the frame's first byte and notes the room it was given.
struct MarkingCodec : IAudioCodec {
    explicit MarkingCodec(int frameSize) : frameSize(frameSize) {}
    const AudioFormat* GetAudioFormat() override { return nullptr; }
    int Process(const void* input, void* output, int inputBytes, unsigned capacity, bool) override
    {
        rooms.push_back(capacity);
        auto* samples = static_cast<int16_t*>(output);
        for (int i = 0; i < frameSize; ++i)
            samples[i] = inputBytes > 0 ? int16_t(*static_cast<const uint8_t*>(input)) : 0;
        return frameSize;
    }
    int GetFrameSize() override { return frameSize; }
    bool IsSameConfiguration(const std::shared_ptr<rdhelper::BCommand>&) override { return false; }
    const int frameSize;
    std::vector<unsigned> rooms;
};

std::shared_ptr<AudioFrameEncoded> Packet(const std::vector<uint8_t>& firstBytes, int32_t number)
{
    CEncodedAudioData block;
    for (const uint8_t mark : firstBytes) {
        const uint8_t frame[3] = {mark, 0, 0};
        block.AddFrame(frame, sizeof frame);
    }
    const auto [length, bytes] = block.GetBuffer();
    auto data = rdhelper::ByteArrayTuple::Allocate(length);
    std::memcpy(data.data.get(), bytes, length);
    auto packet = std::make_shared<AudioFrameEncoded>();
    packet->SetEncodedData(data);
    packet->SetFrameState(1);
    packet->SetSequenceNumber(number);
    packet->SetTimestamp(1234);
    return packet;
}

DataTypeAudioFramePCM MonoOf(uint32_t samples)
{
    return AudioFrameMonoPCMInt16::MonoType(48000, samples);
}

TEST(RemoteAudioDecoderProcessorTest, FramesAreDecodedOneAfterTheOtherAndNeverPastTheOutput)
{
    struct Case {
        const char* name;
        uint32_t outputSamples;
        std::size_t framesInBlock;
        std::size_t decoded;
    };
    const Case cases[] = {
        {"block fills the output", 960, 2, 2},
        {"block shorter than the output", 1440, 2, 2},
        {"more frames than room", 960, 5, 2},
        {"room for part of a frame only", 600, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto codec = std::make_shared<MarkingCodec>(480);
        RemoteAudioDecoderProcessor decoder(codec, MonoOf(c.outputSamples));
        std::vector<uint8_t> marks;
        for (std::size_t k = 0; k < c.framesInBlock; ++k)
            marks.push_back(uint8_t(10 + k));
        const auto out = decoder.Process(Packet(marks, 57));
        ASSERT_TRUE(out);
        const auto& pcm = static_cast<const AudioFramePCMInt16&>(*out);
        ASSERT_EQ(pcm.GetSampleCount(), c.outputSamples);
        EXPECT_EQ(codec->rooms, std::vector<unsigned>(c.decoded, 960u));
        for (std::size_t k = 0; k < c.decoded; ++k)
            EXPECT_EQ(pcm.SampleData()[k * 480 + 479], 10 + int(k)) << k;
        for (uint32_t i = uint32_t(c.decoded * 480); i < c.outputSamples; ++i)
            ASSERT_EQ(pcm.SampleData()[i], 0) << i;
        EXPECT_EQ(pcm.GetFrameState(), 1);
        EXPECT_EQ(pcm.GetSequenceNumber(), 57);
        EXPECT_EQ(pcm.GetTimestamp(), 1234);
    }
}

TEST(RemoteAudioDecoderProcessorTest, AMissingPacketIsSilenceNowAndOtherItemsPassUnchanged)
{
    RemoteAudioDecoderProcessor decoder(std::make_shared<MarkingCodec>(480), MonoOf(960));
    auto missing = Packet({7}, 58);
    missing->SetFrameState(2);
    const int64_t before = rdhelper::GetTimeOfDayMicroseconds();
    const auto out = decoder.Process(missing);
    ASSERT_TRUE(out);
    const auto& pcm = static_cast<const AudioFramePCMInt16&>(*out);
    for (uint32_t i = 0; i < pcm.GetSampleCount(); ++i)
        ASSERT_EQ(pcm.SampleData()[i], 0);
    EXPECT_EQ(pcm.GetFrameState(), 1);
    EXPECT_EQ(pcm.GetSequenceNumber(), 58);
    EXPECT_GE(pcm.GetTimestamp(), before);

    const MultimediaPipeline::DataPtr reset = std::make_shared<MultimediaPipeline::ControlDataReset>(true);
    EXPECT_EQ(decoder.Process(reset), reset);
}

TEST(AudioPCMToStereoProcessorTest, MonoSamplesAreWrittenTwiceUpToTheShorterFrame)
{
    struct Case {
        uint32_t inputSamples, outputSamples, pairs;
    };
    for (const Case c : {Case{480, 960, 480}, Case{480, 600, 300}, Case{480, 1200, 480}}) {
        SCOPED_TRACE(c.outputSamples);
        DataTypeAudioFramePCM stereoType = MonoOf(c.outputSamples / 2);
        stereoType.SetChannels(2);
        AudioPCMToStereoProcessor stereo(stereoType);
        auto input = AudioFrameMonoPCMInt16::Create(48000, c.inputSamples);
        for (uint32_t i = 0; i < c.inputSamples; ++i)
            input->SampleData()[i] = int16_t(i + 1);
        input->SetSequenceNumber(9);
        input->SetTimestamp(77);
        const auto out = stereo.Process(input);
        ASSERT_TRUE(out);
        const auto& frame = static_cast<const AudioFramePCMInt16&>(*out);
        ASSERT_EQ(frame.GetSampleCount(), c.outputSamples);
        for (uint32_t i = 0; i < c.pairs; ++i) {
            ASSERT_EQ(frame.SampleData()[2 * i], int16_t(i + 1)) << i;
            ASSERT_EQ(frame.SampleData()[2 * i + 1], int16_t(i + 1)) << i;
        }
        EXPECT_EQ(frame.GetSequenceNumber(), 9);
        EXPECT_EQ(frame.GetTimestamp(), 77);
        EXPECT_EQ(frame.GetFrameState(), 0);
    }
    // Stereo into mono is refused with its line.
    rdtest::LogCapture log(0);
    DataTypeAudioFramePCM stereoInput = MonoOf(480);
    stereoInput.SetChannels(2);
    AudioPCMToStereoProcessor toMono(MonoOf(480));
    EXPECT_EQ(toMono.Process(AudioFramePCMInt16::Create(stereoInput)), nullptr);
    EXPECT_THAT(log.Text(), testing::HasSubstr("MonoToStereoConvertProcessor unsuported input format"));
    // An item that is no PCM frame yields nothing.
    EXPECT_EQ(toMono.Process(std::make_shared<AudioFrameEncoded>()), nullptr);
}

TEST(RemoteAudioReceiverToPipelineAdapterTest, MuteAndEndOfStreamCarryTheLastPacketNumber)
{
    rdtest::CollectingPort entry;
    {
        auto pipeline = std::make_unique<RemoteAudioPipeline>(
            std::make_shared<MultimediaPipeline::PipelineFactory>(nullptr, true), nullptr,
            RemoteAudioPipeline::PlaybackOutputType());
        pipeline->SetEntry(entry.port);
        RemoteAudioReceiverToPipelineAdapter adapter(std::move(pipeline), {48000, 16, 1, 2});
        const auto payload = rdhelper::ByteArrayTuple::Allocate(12);
        adapter.PushEncodedAudio(payload, 57);
        adapter.SetActive(true);
        adapter.SetActive(false);
        adapter.Reset();
        EXPECT_TRUE(adapter.IsInitialized());
        // A format that differs in its fourth word only needs another player.
        EXPECT_TRUE(adapter.NeedsRebuild({48000, 16, 1, 3}, nullptr));
        ASSERT_EQ(entry.items.size(), 3u);
        const auto& packet = static_cast<const AudioFrameEncoded&>(*entry.items[0]);
        // Shared, not copied.
        EXPECT_EQ(packet.GetEncodedData().data, payload.data);
        EXPECT_EQ(packet.GetSequenceNumber(), 57);
    }
    EXPECT_EQ(entry.Kinds(), (std::vector<int>{DataKind::EncodedFrame, ControlDataMuteChannel::kKind, DataKind::Reset,
                                               DataKind::EndOfStream}));
    EXPECT_EQ(entry.items[1]->GetSequenceNumber(), 57);
    EXPECT_TRUE(static_cast<const MultimediaPipeline::ControlDataReset&>(*entry.items[2]).GetFlag());
    EXPECT_EQ(entry.items[3]->GetSequenceNumber(), 57);
}

} // namespace remoteaudioadaptertest
