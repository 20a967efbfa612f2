// The voice sender's capture pipeline over the fake sound system: whole 20 ms frames only, the
// gate's switch, the own voice's playback and Shutdown.
#include "media/voip/VoiceSenderAudioPipeline.h"

#include "AudioTestRig.h"
#include "ScopedUserSettings.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/audio/AudioSinkFilter.h"
#include "media/pipeline/Data.h"
#include "media/pipeline/PipeInterfaces.h"
#include "media/pipeline/PipelineFactory.h"
#include "media/pipeline/ThreadPool.h"
#include "settings/UserSettingsKeys.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

namespace voicesenderaudiopipelinetest {

using namespace rdmultimedia;
namespace K = rdshared::UserSettingsKeys;

struct CountingFilter : MultimediaPipeline::IFilter {
    void Process(const MultimediaPipeline::DataPtr& item) override
    {
        if (item && item->GetKind() == AudioFrameMonoPCMInt16::kKind)
            ++frames;
    }
    void SetOutput(const std::shared_ptr<MultimediaPipeline::PipeInputPort>&) override {}
    void Reset() override {}
    std::atomic<int> frames{0};
};

class VoiceSenderAudioPipelineTest : public rdtest::AudioTestRig {
protected:
    std::shared_ptr<VoiceSenderAudioPipeline> Built()
    {
        auto pipeline = VoiceSenderAudioPipeline::Create(pool, factory);
        pipeline->SetDevices(AudioDeviceIdentifier::DefaultInputDevice(), AudioDeviceIdentifier::DefaultOutputDevice());
        EXPECT_TRUE(pipeline->Build());
        pipeline->GetOutputPipe()->SetOutput(out);
        return pipeline;
    }
    // A loud tone, so that an acting gate would let it through as well.
    void Capture(std::size_t samples)
    {
        std::vector<float> tone(samples);
        for (std::size_t i = 0; i < samples; ++i)
            tone[i] = float(0.5 * std::sin(2 * M_PI * 440 * double(captured + i) / 16000));
        captured += samples;
        system->InjectCapture(tone);
    }

    rdtest::ScopedUserSettings settings;
    std::shared_ptr<MultimediaPipeline::ThreadPool> pool = MultimediaPipeline::ThreadPool::Create(1, L"VoIP: Sender: ");
    std::shared_ptr<MultimediaPipeline::PipelineFactory> factory =
        std::make_shared<MultimediaPipeline::PipelineFactory>(pool, true);
    std::shared_ptr<CountingFilter> out = std::make_shared<CountingFilter>();
    std::size_t captured = 0;
};

TEST_F(VoiceSenderAudioPipelineTest, OnlyWholeFramesLeaveTheCapture)
{
    settings.Set(K::MultiMedia_AudioNoisegateActive, false);
    const auto pipeline = Built();
    pipeline->Start();
    // 600 bytes are less than a frame of 640.
    Capture(300);
    EXPECT_EQ(out->frames, 0);
    // 1 280 bytes in all: two frames.
    Capture(340);
    EXPECT_EQ(out->frames, 2);
    Capture(640);
    EXPECT_EQ(out->frames, 4);
    pipeline->Shutdown();
    EXPECT_FALSE(pipeline->IsBuilt());
    // Stopped: nothing more is captured.
    Capture(640);
    EXPECT_EQ(out->frames, 4);
}

TEST_F(VoiceSenderAudioPipelineTest, SilenceIsGatedOnlyWhileTheGateIsSwitchedOn)
{
    for (const bool gateOn : {true, false}) {
        SCOPED_TRACE(gateOn);
        settings.Set(K::MultiMedia_AudioNoisegateActive, gateOn);
        out = std::make_shared<CountingFilter>();
        const auto pipeline = Built();
        pipeline->Start();
        // Two seconds of silence: the gate closes after its release and drops the frames.
        system->InjectCapture(std::vector<float>(32000, 0.0f));
        if (gateOn)
            EXPECT_LT(out->frames, 50);
        else
            EXPECT_EQ(out->frames, 100);
        pipeline->Shutdown();
    }
}

TEST_F(VoiceSenderAudioPipelineTest, TheOwnVoiceReachesTheMonitorSinkOnlyWhenAskedFor)
{
    for (const bool playback : {false, true}) {
        SCOPED_TRACE(playback);
        settings.Set(K::MultiMedia_AudioNoisegateActive, false);
        settings.Set(K::MultiMedia_AudioPlaybackSenderAudio, playback);
        out = std::make_shared<CountingFilter>();
        const auto pipeline = Built();
        EXPECT_EQ(bool(pipeline->GetMonitorSink()), playback);
        pipeline->Start();
        Capture(3200);
        // With the monitor, the output is one of the distribution's branches, on its strand.
        EXPECT_TRUE(rdtest::Eventually([&] { return out->frames == 10; }));
        pipeline->Shutdown();
    }
}

} // namespace voicesenderaudiopipelinetest
