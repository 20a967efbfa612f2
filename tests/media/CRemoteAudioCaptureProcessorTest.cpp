// The remote-audio capture processor: the qualities Init takes and the format and description
// each gives, what GetEncodedData answers without a source or set-up, and whole packets of
// 23 Opus frames from a test source that decode back to the tone.
#include "core/BCommand.h"
#include "media/RemoteAudioTestSource.h"
#include "media/audio/CEncodedAudioData.h"
#include "media/codecs/AudioCodecFactory.h"
#include "media/remoteaudio/CRemoteAudioCaptureProcessor.h"
#include "media/remoteaudio/RemoteAudioCommands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace remote_audio_capture_processor_test {

using rdhelper::BCommand;
using rdmultimedia::CEncodedAudioData;
using rdmultimedia::CRemoteAudioCaptureProcessor;
namespace ra = rdmultimedia::RemoteAudioCommands;

TEST(CRemoteAudioCaptureProcessorTest, InitTakesQualitiesWithinItsBounds)
{
    struct Case {
        uint32_t quality;
        bool ok;
        uint32_t channels;
    };
    const Case cases[] = {{31999, false, 0}, {125001, false, 0}, {0, false, 0},        {32000, true, 1},
                          {80000, true, 1},  {80001, true, 2},   {125000, true, 2}};
    for (const Case& c : cases) {
        const auto processor = CRemoteAudioCaptureProcessor::Create(23);
        auto description = ra::MakeInitCommand();
        EXPECT_EQ(processor->Init(c.quality, description), c.ok) << c.quality;
        if (!c.ok) {
            EXPECT_EQ(processor->GetQuality(), 0u);
            EXPECT_FALSE(description->HasParam(ra::kParamCodecType));
            continue;
        }
        EXPECT_EQ(processor->GetQuality(), c.quality);
        EXPECT_EQ(processor->GetFrameSize(), 120 * c.channels);
        EXPECT_EQ(processor->GetFormat(), (rdmultimedia::AudioFormat{48000, 16, c.channels, 2}));
        EXPECT_EQ(description->GetParamU32(ra::kParamCodecType).value, 6u);
        EXPECT_EQ(description->GetParamU32(ra::kParamFrameSize).value, 120 * c.channels);
        EXPECT_EQ(description->GetParamU32(ra::kParamChannels).value, c.channels);
        EXPECT_EQ(description->GetParamU32(ra::kParamSampleRate).value, 48000u);
        EXPECT_EQ(description->GetParamU32(ra::kParamFramesPerPacket).value, 23u);
    }
    // A refused quality leaves the earlier set-up.
    const auto processor = CRemoteAudioCaptureProcessor::Create(23);
    auto description = ra::MakeInitCommand();
    ASSERT_TRUE(processor->Init(62500, description));
    EXPECT_FALSE(processor->Init(200000, description));
    EXPECT_EQ(processor->GetQuality(), 62500u);
}

TEST(CRemoteAudioCaptureProcessorTest, NothingIsEncodedWithoutSetUpOrSource)
{
    const auto processor = CRemoteAudioCaptureProcessor::Create(23);
    std::shared_ptr<CEncodedAudioData> out;
    int64_t stamp = -1;
    EXPECT_EQ(processor->GetEncodedData(23, out, stamp), CRemoteAudioCaptureProcessor::kNothingReady);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->GetFrameCount(), 0u);
    EXPECT_EQ(stamp, 0);

    auto description = ra::MakeInitCommand();
    ASSERT_TRUE(processor->Init(125000, description));
    EXPECT_FALSE(processor->IsCaptureSupported()) << "no source factory";
    EXPECT_EQ(processor->GetEncodedData(23, out, stamp), CRemoteAudioCaptureProcessor::kNothingReady);

    // A factory that finds no source (no monitor, or the setting off) leaves capture unsupported.
    processor->SetSourceFactory([](const rdmultimedia::AudioFormat&) { return nullptr; });
    EXPECT_FALSE(processor->IsCaptureSupported());
}

TEST(CRemoteAudioCaptureProcessorTest, PacketsOfTwentyThreeFramesDecodeToTheTone)
{
    for (const uint32_t quality : {62500u, 125000u}) {
        const auto processor = CRemoteAudioCaptureProcessor::Create(23);
        auto description = ra::MakeInitCommand();
        ASSERT_TRUE(processor->Init(quality, description));
        auto source = std::make_shared<rdtest::RemoteAudioToneSource>();
        processor->SetSourceFactory([source](const rdmultimedia::AudioFormat&) { return source; });
        ASSERT_TRUE(processor->IsCaptureSupported());

        std::shared_ptr<rdmultimedia::IAudioCodec> decoder;
        rdmultimedia::CreateAudioCodecFromDescription(decoder, description);
        ASSERT_TRUE(decoder);
        const uint32_t frameSize = processor->GetFrameSize();
        int64_t lastStamp = 0;
        int64_t energy = 0;
        for (int packet = 0; packet < 4; ++packet) {
            std::shared_ptr<CEncodedAudioData> out;
            int64_t stamp = 0;
            ASSERT_EQ(processor->GetEncodedData(23, out, stamp), CRemoteAudioCaptureProcessor::kPacketReady);
            ASSERT_EQ(out->GetFrameCount(), 23u);
            EXPECT_GT(stamp, lastStamp);
            lastStamp = stamp;
            BCommand carrier(73, uint8_t(BCommand::ClassSession));
            out->WriteToCommand(carrier, 2);
            CEncodedAudioData walked(carrier.GetParam(2));
            uint16_t length = 0;
            std::vector<int16_t> pcm(frameSize);
            while (const uint8_t* frame = walked.GetNextFrame(length)) {
                ASSERT_EQ(decoder->Process(frame, pcm.data(), length, frameSize * 2, false), 1);
                if (packet > 0)
                    for (int16_t s : pcm)
                        energy += std::abs(int(s));
            }
        }
        EXPECT_GT(energy / (3 * 23 * int64_t(frameSize)), 2000) << "the tone comes through at " << quality;

        processor->Stop();
        EXPECT_FALSE(source->running);
        std::shared_ptr<CEncodedAudioData> out;
        int64_t stamp = 0;
        EXPECT_EQ(processor->GetEncodedData(23, out, stamp), CRemoteAudioCaptureProcessor::kNothingReady);
    }
}

} // namespace remote_audio_capture_processor_test
