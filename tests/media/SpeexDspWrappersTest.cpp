#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/audio/AudioFramePCMInt16.h"
#include "media/audio/CPCMAudioData.h"
#include "media/codecs/CSamplerateConverterSpeex.h"
#include "media/codecs/SpeexPreprocessor.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include "ScopedUserSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using rdmultimedia::CPCMAudioData;
using rdmultimedia::CSamplerateConverterSpeex;
using rdmultimedia::SpeexPreprocessor;
namespace K = rdshared::UserSettingsKeys;

std::vector<int16_t> SpeexTone(uint32_t count, uint32_t rate, double hz = 440.0)
{
    std::vector<int16_t> samples(count);
    for (uint32_t i = 0; i < count; ++i)
        samples[i] = int16_t(8000.0 * std::sin(2 * M_PI * hz * i / rate));
    return samples;
}

TEST(CSamplerateConverterSpeexTest, SameRateCopiesTheSamplesAndReportsTheirCount)
{
    CSamplerateConverterSpeex converter(16000, 1);
    CPCMAudioData input(1, 16000);
    CPCMAudioData output(1, 16000);
    const auto tone = SpeexTone(1234, 16000);
    input.Write(tone.data(), 1234);

    EXPECT_EQ(converter.Convert(input, output), 1234);
    EXPECT_EQ(input.GetAvailable(), 0u);
    std::vector<int16_t> out(1234);
    ASSERT_EQ(output.Read(out.data(), 1234), 1234u);
    EXPECT_EQ(out, tone);
    EXPECT_FALSE(converter.HasResampler());
}

TEST(CSamplerateConverterSpeexTest, SameRateIntoASmallerBufferFailsWithItsLine)
{
    rdtest::LogCapture log;
    CSamplerateConverterSpeex converter(16000, 1);
    CPCMAudioData input(1, 16000);
    CPCMAudioData output(1, 8000); // room for 2000 samples
    const auto tone = SpeexTone(3000, 16000);
    input.Write(tone.data(), 3000);

    // The ring refuses the block: nothing is handed on, and the call says so.
    EXPECT_EQ(converter.Convert(input, output), 0);
    EXPECT_EQ(output.GetAvailable(), 0u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "RA: Resampling failed because buffer to small"), 1);
}

TEST(CSamplerateConverterSpeexTest, ResamplingHandsOnAllItProducesOrFailsWithItsLine)
{
    struct Row {
        uint32_t inputRate;
        uint32_t inputCount;
        int32_t outputRate;
        uint32_t ringRate; // the output ring holds a quarter second
        int atLeast;
    };
    // Upsampling by 12 fills the whole ring; 44.1 to 48 kHz into a ring of 2000 does not fit.
    const Row rows[] = {{16000, 4000, 192000, 192000, 47000}, {44100, 4410, 48000, 8000, 0}};
    for (const Row& row : rows) {
        rdtest::LogCapture log;
        CSamplerateConverterSpeex converter(row.outputRate, 1);
        CPCMAudioData input(1, row.inputRate);
        CPCMAudioData output(1, row.ringRate);
        const auto tone = SpeexTone(row.inputCount, row.inputRate);
        input.Write(tone.data(), row.inputCount);
        const int produced = converter.Convert(input, output);
        EXPECT_EQ(uint32_t(produced), output.GetAvailable()) << row.inputRate;
        EXPECT_GE(produced, row.atLeast) << row.inputRate;
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Resampling failed because buffer to small"),
                  row.atLeast == 0 ? 1 : 0);
    }
}

TEST(CSamplerateConverterSpeexTest, KeepsOneResamplerAndRetargetsItsRates)
{
    CSamplerateConverterSpeex converter(48000, 1);
    CPCMAudioData output(1, 48000);

    CPCMAudioData from44(1, 44100);
    const auto tone44 = SpeexTone(4410, 44100);
    from44.Write(tone44.data(), 4410);
    const int first = converter.Convert(from44, output);
    ASSERT_TRUE(converter.HasResampler());
    uint32_t in = 0, out = 0;
    converter.GetRates(in, out);
    EXPECT_EQ(in, 44100u);
    EXPECT_EQ(out, 48000u);
    // 100 ms in give about 100 ms out, less the filter's delay.
    EXPECT_GT(first, 4400);
    EXPECT_LE(first, 4800);
    EXPECT_EQ(output.GetAvailable(), uint32_t(first));
    const void* state = converter.GetResamplerIdentity();

    CPCMAudioData from32(1, 32000);
    const auto tone32 = SpeexTone(3200, 32000);
    from32.Write(tone32.data(), 3200);
    const int second = converter.Convert(from32, output);
    converter.GetRates(in, out);
    EXPECT_EQ(in, 32000u);
    EXPECT_EQ(out, 48000u);
    EXPECT_EQ(converter.GetResamplerIdentity(), state);
    EXPECT_GT(second, 4400);
    EXPECT_LE(second, 4800);
}

TEST(CSamplerateConverterSpeexTest, GrowsItsArraysOnlyForALargerInput)
{
    CSamplerateConverterSpeex converter(48000, 2);
    EXPECT_EQ(converter.GetCapacity(), 12000u);
    CPCMAudioData input(2, 48000); // room for 24,000
    CPCMAudioData output(2, 48000);
    const auto block = SpeexTone(20000, 48000);
    input.Write(block.data(), 20000);
    EXPECT_EQ(converter.Convert(input, output), 20000);
    EXPECT_EQ(converter.GetCapacity(), 20000u);
    input.Write(block.data(), 100);
    EXPECT_EQ(converter.Convert(input, output), 100);
    EXPECT_EQ(converter.GetCapacity(), 20000u);
}

TEST(CSamplerateConverterSpeexTest, StereoHandsOnWholeSampleInstants)
{
    CSamplerateConverterSpeex converter(16000, 2);
    CPCMAudioData input(2, 48000);
    CPCMAudioData output(2, 16000);
    const auto block = SpeexTone(9600, 48000); // 100 ms of stereo
    input.Write(block.data(), 9600);
    const int produced = converter.Convert(input, output);
    EXPECT_EQ(produced % 2, 0);
    EXPECT_GT(produced, 3000);
    EXPECT_LE(produced, 3200);
}

class SpeexPreprocessorTest : public testing::Test {
protected:
    rdtest::ScopedUserSettings settings;
};

TEST_F(SpeexPreprocessorTest, GainControlTargetAndMaxGainComeFromTheSettingsClamped)
{
    struct Row {
        int target;
        int maxGain;
        int expectedTarget;
        int expectedMaxGain;
    };
    const Row rows[] = {
        {12000, 15, 12000, 15}, {30000, 60, 22000, 40}, {-5, -3, 0, 0}, {22000, 40, 22000, 40}, {0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        settings.Set(K::MultiMedia_AudioAGCTarget, row.target);
        settings.Set(K::MultiMedia_AudioAGCMaxGain, row.maxGain);
        SpeexPreprocessor preprocessor(16000, 320);
        // SpeexDSP keeps a target of at least 1.
        EXPECT_EQ(preprocessor.GetAgcTarget(), std::max(row.expectedTarget, 1)) << row.target;
        EXPECT_EQ(preprocessor.GetAgcMaxGain(), row.expectedMaxGain) << row.maxGain;
    }
}

TEST_F(SpeexPreprocessorTest, AgcLevelsSetTheTargetAndTellTheObservers)
{
    SpeexPreprocessor preprocessor(16000, 320);
    std::vector<int> heard;
    // A new observer hears the current level at once: 12000 / 2444 = 4.
    preprocessor.ConnectAgcLevelObserver([&](int level) { heard.push_back(level); });
    EXPECT_EQ(heard, std::vector<int>{4});

    struct Row {
        int level;
        int target;
    };
    const Row rows[] = {{5, 12220}, {10, 22000}, {0, 0}, {-2, 0}, {9, 21996}, {1, 2444}};
    for (const Row& row : rows) {
        heard.clear();
        preprocessor.SetAgcLevel(row.level);
        EXPECT_EQ(preprocessor.GetAgcTarget(), std::max(row.target, 1)) << row.level;
        EXPECT_EQ(heard, std::vector<int>{row.level});
    }
    // Every observer hears the level a new one is given.
    std::vector<int> second;
    heard.clear();
    preprocessor.ConnectAgcLevelObserver([&](int level) { second.push_back(level); });
    EXPECT_EQ(second, std::vector<int>{1});
    EXPECT_EQ(heard, std::vector<int>{1});
}

TEST_F(SpeexPreprocessorTest, AShapeWithoutSamplesOrRateIsRefusedAndLeavesFramesAlone)
{
    const std::pair<int, int> shapes[] = {{16000, 0}, {16000, -5}, {0, 320}, {-16000, 320}};
    for (const auto& [rate, frameSize] : shapes) {
        SpeexPreprocessor preprocessor(rate, frameSize);
        preprocessor.SetAgcLevel(5);
        auto frame = std::make_shared<rdmultimedia::AudioFrameMonoPCMInt16>(16000, 320);
        for (uint32_t s = 0; s < 320; ++s)
            frame->SampleData()[s] = int16_t(s * 50);
        EXPECT_EQ(preprocessor.Process(frame), frame);
        for (uint32_t s = 0; s < 320; ++s)
            ASSERT_EQ(frame->SampleData()[s], int16_t(s * 50)) << rate << " " << frameSize;
    }
}

TEST_F(SpeexPreprocessorTest, ProcessesMonoFramesInPlaceAndPassesOtherItems)
{
    SpeexPreprocessor preprocessor(16000, 320);
    auto frame = std::make_shared<rdmultimedia::AudioFrameMonoPCMInt16>(16000, 320);
    const auto quiet = SpeexTone(320, 16000);
    for (uint32_t i = 0; i < 320; ++i)
        frame->SampleData()[i] = int16_t(quiet[i] / 8);
    frame->SetCaptureGain(0.5f);
    // The gain control lifts a quiet voice after a few frames.
    MultimediaPipeline::DataPtr passed;
    for (int i = 0; i < 50; ++i) {
        for (uint32_t s = 0; s < 320; ++s)
            frame->SampleData()[s] = int16_t(quiet[s] / 8);
        passed = preprocessor.Process(frame);
    }
    EXPECT_EQ(passed, frame);
    EXPECT_FALSE(frame->GetCaptureGain().has_value());
    int changed = 0;
    for (uint32_t s = 0; s < 320; ++s)
        changed += frame->SampleData()[s] != int16_t(quiet[s] / 8);
    EXPECT_GT(changed, 0);

    rdmultimedia::DataTypeAudioFramePCM stereoType = rdmultimedia::AudioFrameMonoPCMInt16::MonoType(16000, 320);
    stereoType.SetChannels(2);
    auto stereo = std::make_shared<rdmultimedia::AudioFramePCMInt16>(stereoType);
    stereo->SetCaptureGain(0.25f);
    EXPECT_EQ(preprocessor.Process(stereo), stereo);
    EXPECT_EQ(stereo->GetCaptureGain(), std::optional<float>(0.25f));
}

} // namespace
