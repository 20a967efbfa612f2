// The receive pipeline of one participant built from codec descriptions and packet durations.
#include "core/BCommand.h"
#include "media/VoiceReceiveRig.h"
#include "media/pipeline/PipelineFactory.h"
#include "media/pipeline/ThreadPool.h"
#include "media/voip/VoiceReceiverAudioPipeline.h"
#include "media/voip/VoiceReceiverChannelPipeline.h"
#include "support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using rdmultimedia::VoiceReceiverChannelPipeline;

TEST(VoiceReceiverChannelPipeline, PacketsOfWholePlaybackFramesBuildAndOthersAreRefused)
{
    // The capture starts before any Create call, because the refusal reasons checked below are log
    // lines.
    rdtest::LogCapture log(0);
    const auto factory = std::make_shared<MultimediaPipeline::PipelineFactory>(nullptr, true);
    const auto clock = factory->CreateClock();
    const auto type = rdmultimedia::VoiceReceiverAudioPipeline::FrameType();
    const auto opus = rdtest::PartnerVoice(440).init;
    struct Case {
        unsigned long ms;
        bool built;
        // Playback frames cut from one packet; a refused pipeline stays at 1.
        uint32_t parts;
    };
    // A playback frame of 320 samples at 16 kHz lasts 20 ms, so 60 ms gives 3 parts, while 30 ms
    // would be one and a half. 4000 ms is a whole multiple yet still refused, so divisibility
    // alone is not enough.
    for (const Case& c : {Case{20, true, 1}, Case{40, true, 2}, Case{60, true, 3}, Case{10, false, 1}, Case{30, false, 1},
                          Case{0, false, 1}, Case{4000, false, 1}}) {
        // Create returns an object even when it refuses, so callers must ask IsBuilt or check for
        // a null input port.
        const auto pipeline = VoiceReceiverChannelPipeline::Create(opus, c.ms, type, clock, factory, L"P: ");
        EXPECT_EQ(pipeline->IsBuilt(), c.built) << c.ms;
        EXPECT_EQ(pipeline->GetParts(), c.parts) << c.ms;
        EXPECT_EQ(pipeline->GetInputPort() != nullptr, c.built) << c.ms;
        // A refused pipeline does not fit even the description it was made from.
        EXPECT_EQ(pipeline->Fits(opus, c.ms), c.built) << c.ms;
        EXPECT_FALSE(pipeline->Fits(opus, c.ms + 20)) << c.ms;
    }
    EXPECT_THAT(log.Text(), testing::HasSubstr("P: Packets of 10 ms are not whole playback frames of 320 samples"));

    auto unknown = std::make_shared<rdhelper::BCommand>(84);
    unknown->SetParamU32(1, 99);
    EXPECT_FALSE(VoiceReceiverChannelPipeline::Create(unknown, 20, type, clock, factory, L"P: ")->IsBuilt());
    EXPECT_THAT(log.Text(), testing::HasSubstr("P: Wrong Codec parameters!"));
    // Another codec's description does not fit a built pipeline.
    const auto built = VoiceReceiverChannelPipeline::Create(opus, 20, type, clock, factory, L"P: ");
    // The duration is the same 20 ms, so only the codec description can cause the mismatch.
    EXPECT_FALSE(built->Fits(rdtest::PartnerVoice(440, rdtest::PartnerVoice::V1).init, 20));
}

} // namespace
