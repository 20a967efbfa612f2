#include "media/audio/AudioFrameEncoded.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/pipeline/NoiseGateHysteresis.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include "CollectingPort.h"
#include "ScopedUserSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using MultimediaPipeline::ControlDataSenderStatus;
using rdmultimedia::AudioFrameMonoPCMInt16;
using rdmultimedia::NoiseGateHysteresis;
namespace K = rdshared::UserSettingsKeys;

constexpr uint32_t kGateRate = 16000;

class NoiseGateTest : public testing::Test {
protected:
    NoiseGateTest()
    {
        settings.Set(K::MultiMedia_AudioAutoNoisegate, false);
        settings.Set(K::MultiMedia_NoiseGateThresholdV3, 12);
        gate->ConnectSettings();
        gate->SetOutput(out.port);
    }

    // A frame of `count` samples of a tone of the given amplitude (0: silence), its phase running
    // on across frames.
    std::shared_ptr<AudioFrameMonoPCMInt16> Frame(uint32_t count, double amplitude)
    {
        auto frame = std::make_shared<AudioFrameMonoPCMInt16>(kGateRate, count);
        for (uint32_t i = 0; i < count; ++i, ++phase)
            frame->SampleData()[i] = int16_t(amplitude * std::sin(2 * M_PI * 300.0 * double(phase) / kGateRate));
        return frame;
    }
    std::vector<int16_t> Samples(const std::shared_ptr<AudioFrameMonoPCMInt16>& frame) const
    {
        return {frame->SampleData(), frame->SampleData() + frame->GetSampleCount()};
    }
    // Statuses as +1/-1 and forwarded frames as 0, in order.
    std::vector<int> Outline() const
    {
        std::vector<int> outline;
        for (const auto& item : out.items) {
            if (item->GetKind() == MultimediaPipeline::DataKind::SenderStatus)
                outline.push_back(static_cast<const ControlDataSenderStatus&>(*item).GetStatus() ? 1 : -1);
            else
                outline.push_back(0);
        }
        return outline;
    }

    rdtest::ScopedUserSettings settings;
    std::shared_ptr<NoiseGateHysteresis> gate = std::make_shared<NoiseGateHysteresis>(kGateRate);
    rdtest::CollectingPort out;
    uint64_t phase = 0;
};

TEST_F(NoiseGateTest, LengthsFollowTheSampleRate)
{
    EXPECT_EQ(gate->GetDelayCapacity(), 400u);
    EXPECT_EQ(gate->GetReleaseLength(), 4800u);
    EXPECT_EQ(gate->GetAttackLength(), 800u);
    NoiseGateHysteresis at48(48000);
    EXPECT_EQ(at48.GetDelayCapacity(), 1200u);
    // Below 1 kHz every length is one sample, not none.
    NoiseGateHysteresis slow(999);
    EXPECT_EQ(slow.GetDelayCapacity(), 1u);
    EXPECT_EQ(slow.GetAttackLength(), 1u);
}

TEST_F(NoiseGateTest, SilenceReleasesThenClosesAndDropsFramesAfterOneStoppedStatus)
{
    EXPECT_EQ(gate->GetState(), NoiseGateHysteresis::kClosed);
    // 4801 samples in release, the 4802nd closes: that is within the 16th frame of 320.
    for (int i = 0; i < 15; ++i)
        gate->Process(Frame(320, 0));
    EXPECT_EQ(gate->GetState(), NoiseGateHysteresis::kRelease);
    gate->Process(Frame(320, 0));
    EXPECT_EQ(gate->GetState(), NoiseGateHysteresis::kClosed);
    for (int i = 0; i < 5; ++i)
        gate->Process(Frame(320, 0));
    // The frames passed on are bracketed by a started and a stopped status.
    std::vector<int> expected{1};
    expected.insert(expected.end(), 16, 0);
    expected.push_back(-1);
    EXPECT_EQ(Outline(), expected);
}

TEST_F(NoiseGateTest, SpeechAfterSilenceAttacksWithTheLookAheadAndAnnouncesItself)
{
    for (int i = 0; i < 20; ++i)
        gate->Process(Frame(320, 0));
    out.items.clear();
    // The tone's first sample is not a zero crossing, so every loud sample lies above the band.
    phase += 7;

    // 801 samples above the band keep the gate in attack, the 802nd opens it.
    const auto first = Frame(320, 8000);
    const auto firstInput = Samples(first);
    gate->Process(first);
    EXPECT_EQ(gate->GetState(), NoiseGateHysteresis::kAttack);
    EXPECT_EQ(Outline(), (std::vector<int>{1, 0}));
    EXPECT_EQ(out.items[1], first);
    // The output lags by 399 samples: what leaves first is the silence before.
    EXPECT_EQ(Samples(first), std::vector<int16_t>(320, 0));
    const auto second = Frame(481, 8000);
    const auto secondInput = Samples(second);
    gate->Process(second);
    EXPECT_EQ(gate->GetState(), NoiseGateHysteresis::kAttack);
    // Then the tone from its first sample on, ramped up from a gain of 0.
    const auto ramped = Samples(second);
    std::vector<int16_t> loud = firstInput;
    loud.insert(loud.end(), secondInput.begin(), secondInput.end());
    for (int i = 0; i < 79; ++i)
        ASSERT_EQ(ramped[i], 0) << i;
    double outSum = 0;
    double inSum = 0;
    for (int i = 79; i < 481; ++i) {
        ASSERT_LE(std::abs(ramped[i]), std::abs(loud[i - 79])) << i;
        outSum += std::abs(ramped[i]);
        inSum += std::abs(loud[i - 79]);
    }
    // The gain runs from about 0.5 to 1 over these samples.
    EXPECT_GT(outSum, 0.5 * inSum);
    EXPECT_LT(outSum, 0.9 * inSum);
    gate->Process(Frame(1, 8000));
    EXPECT_EQ(gate->GetState(), NoiseGateHysteresis::kOpen);
    EXPECT_EQ(gate->GetGain(), 1.0f);
    // Open passes the delayed input unchanged: sample 399 of this frame is input 0 of it.
    const auto open = Frame(800, 8000);
    const auto openInput = Samples(open);
    gate->Process(open);
    const auto passed = Samples(open);
    for (int i = 399; i < 800; ++i)
        ASSERT_EQ(passed[i], openInput[i - 399]) << i;
    EXPECT_EQ(Outline(), (std::vector<int>{1, 0, 0, 0, 0}));
}

TEST_F(NoiseGateTest, ForceOpenDelaysByTheLineAndNeverDrops)
{
    gate->SetForceOpen(true);
    std::vector<int16_t> input;
    std::vector<int16_t> output;
    for (int i = 0; i < 10; ++i) {
        const auto frame = Frame(320, i % 2 ? 8000 : 0);
        const auto in = Samples(frame);
        input.insert(input.end(), in.begin(), in.end());
        gate->Process(frame);
        const auto result = Samples(frame);
        output.insert(output.end(), result.begin(), result.end());
        EXPECT_EQ(gate->GetState(), NoiseGateHysteresis::kOpen);
    }
    std::vector<int> expected{1};
    expected.insert(expected.end(), 10, 0);
    EXPECT_EQ(Outline(), expected);
    for (size_t i = 0; i < 399; ++i)
        ASSERT_EQ(output[i], 0);
    for (size_t i = 399; i < output.size(); ++i)
        ASSERT_EQ(output[i], input[i - 399]) << i;
}

TEST_F(NoiseGateTest, AnOddCaptureGainCountsAsTheSmallestGain)
{
    const auto thresholdAt = [this](float gain) {
        auto fresh = std::make_shared<NoiseGateHysteresis>(kGateRate);
        auto frame = Frame(320, 30000);
        frame->SetCaptureGain(gain);
        fresh->Process(frame);
        return fresh->GetThresholdMeterLevel();
    };
    const float smallest = thresholdAt(0.0f);
    for (const float gain : {INFINITY, -INFINITY, NAN})
        EXPECT_EQ(thresholdAt(gain), smallest) << gain;
}

TEST_F(NoiseGateTest, SenderStatusItemsPassAndAStopClearsTheMetersOtherItemsAreDropped)
{
    gate->Process(Frame(320, 8000));
    gate->Process(Frame(320, 8000));
    const float threshold = gate->GetThresholdMeterLevel();
    const float input = gate->GetInputMeterLevel();
    EXPECT_GT(input, 0.0f);
    // Upper 17.8 with the compensation of gain 1 (−0.17 dB): (17.97 / 55) − 0.63 is below 0.05.
    EXPECT_EQ(threshold, 0.05f);
    out.items.clear();

    const auto started = std::make_shared<ControlDataSenderStatus>(true);
    gate->Process(started);
    EXPECT_EQ(gate->GetInputMeterLevel(), input);
    const auto stopped = std::make_shared<ControlDataSenderStatus>(false);
    gate->Process(stopped);
    EXPECT_EQ(gate->GetInputMeterLevel(), 0.0f);
    EXPECT_EQ(gate->GetThresholdMeterLevel(), 0.0f);
    gate->Process(std::make_shared<MultimediaPipeline::ControlDataReset>(true));
    gate->Process(std::make_shared<MultimediaPipeline::ControlDataEndOfStream>());
    gate->Process(std::make_shared<rdmultimedia::AudioFrameEncoded>());
    gate->Process(std::make_shared<MultimediaPipeline::FusionData>());
    ASSERT_EQ(out.items.size(), 2u);
    EXPECT_EQ(out.items[0], started);
    EXPECT_EQ(out.items[1], stopped);
}

TEST_F(NoiseGateTest, ThresholdsFollowTheSettingsAndTheAutomaticSelector)
{
    EXPECT_FLOAT_EQ(gate->GetLowerThreshold(), 10.8f);
    EXPECT_FLOAT_EQ(gate->GetUpperThreshold(), 17.8f);
    settings.Set(K::MultiMedia_NoiseGateThresholdV3, 20);
    EXPECT_FLOAT_EQ(gate->GetLowerThreshold(), 18.0f);
    EXPECT_FLOAT_EQ(gate->GetUpperThreshold(), 25.0f);

    // Switched on, the selector starts at 35: the band is 31.5 to 38.5 from the next sample.
    settings.Set(K::MultiMedia_AudioAutoNoisegate, true);
    EXPECT_FLOAT_EQ(gate->GetLowerThreshold(), 18.0f);
    gate->Process(Frame(1, 0));
    EXPECT_FLOAT_EQ(gate->GetLowerThreshold(), 31.5f);
    EXPECT_FLOAT_EQ(gate->GetUpperThreshold(), 38.5f);

    // Noise around 22 dB with bursts of a quiet voice around 36 dB: the split falls between them,
    // below 35, and the band follows it down by a third.
    for (int i = 0; i < 40; ++i)
        gate->Process(Frame(320, i % 4 == 3 ? 100 : 20));
    EXPECT_LT(gate->GetLowerThreshold(), 30.0f);
    EXPECT_GT(gate->GetLowerThreshold(), 10.0f);
    EXPECT_FLOAT_EQ(gate->GetUpperThreshold() - gate->GetLowerThreshold(), 7.0f);
}

TEST_F(NoiseGateTest, CountsOpenAndOtherFramesAndLogsTheirRatioEvery3000)
{
    rdtest::LogCapture log(0);
    gate->SetForceOpen(true);
    for (int i = 0; i < 1000; ++i)
        gate->Process(Frame(4, 0));
    gate->SetForceOpen(false);
    for (int i = 0; i < 1999; ++i)
        gate->Process(Frame(4, 0));
    EXPECT_EQ(gate->GetOpenFrameCount(), 1000);
    EXPECT_EQ(gate->GetOtherFrameCount(), 1999);
    gate->Process(Frame(4, 0));
    EXPECT_EQ(gate->GetOpenFrameCount(), 0);
    EXPECT_EQ(gate->GetOtherFrameCount(), 0);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "VoIP: Noisegate ratio 2000 , 1000"), 1);
}

TEST(NoiseGateSettings, NeedsASharedOwner)
{
    rdtest::ScopedUserSettings settings;
    NoiseGateHysteresis gate(16000);
    EXPECT_THROW(gate.ConnectSettings(), std::bad_weak_ptr);
}

} // namespace
