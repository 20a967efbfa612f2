/*
 * Checks the PCM type descriptor, the plain format record and the two 16-bit frame classes that
 * are sized from a descriptor. The descriptor keeps rate, duration and samples per frame in step,
 * and a frame takes its sample count from it. The mono class holds one channel whatever its
 * descriptor says, while the multi-channel class holds samples per frame times channels, and the
 * two differ in what Clone and CopyFrom carry over. The file also adds rows for both frame classes
 * to a shared table of copy cases while static objects are set up. The last test covers sample
 * memory that outlives its frame.
 */
#include "media/audio/AudioFormat.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/audio/AudioFramePCMInt16.h"
#include "media/audio/DataTypeAudioFrame.h"

#include "PipelineCloneCases.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <numeric>
#include <tuple>
#include <vector>

namespace {

using rdmultimedia::AudioFormat;
using rdmultimedia::AudioFrameMonoPCMInt16;
using rdmultimedia::AudioFramePCMInt16;
using rdmultimedia::AudioStreamDescription;
using rdmultimedia::DataTypeAudioFramePCM;

// (samples per frame, channels, bytes per sample, duration)
using Layout = std::tuple<uint32_t, uint32_t, uint32_t, double>;

// One tuple lets a single comparison cover the four values, and a failure prints them together.
Layout LayoutOf(const DataTypeAudioFramePCM& type)
{
    return {type.GetSamplesPerFrame(), type.GetChannels(), type.bytesPerSample, type.GetFrameDuration()};
}

// The sample count is not passed in; it follows from rate and duration. For 48000 Hz and 20 ms it
// is 48000 * 20 / 1000 = 960 per channel.
DataTypeAudioFramePCM Type(uint32_t rate, double milliseconds, uint32_t channels, uint32_t bytesPerSample = 2)
{
    DataTypeAudioFramePCM type;
    type.SetSampleRate(rate);
    type.SetBytesPerSample(bytesPerSample);
    type.SetFrameDuration(milliseconds);
    type.SetChannels(channels);
    return type;
}

// Returns a copy, so a test can keep the samples from before a call and compare them by value
// afterwards.
template <class Frame>
std::vector<int16_t> SamplesOf(const Frame& frame)
{
    return std::vector<int16_t>(frame.SampleData(), frame.SampleData() + frame.GetSampleCount());
}

// Neighbouring samples differ by one, so a copy that is shifted or cut short does not compare
// equal.
template <class Frame>
void Ramp(Frame& frame, int16_t first)
{
    std::iota(frame.SampleData(), frame.SampleData() + frame.GetSampleCount(), first);
}

// Fills samples and header fields with values a new frame does not have, and returns the base
// pointer type that the table's makers share.
template <class Frame>
std::shared_ptr<MultimediaPipeline::Data> Stamped(std::shared_ptr<Frame> frame)
{
    Ramp(*frame, -7);
    frame->SetTimestamp(1700000000000000);
    frame->SetFrameState(1);
    frame->SetSequenceNumber(12);
    return frame;
}

// A copy of the wrong class makes the reference cast throw, which fails the case. The last
// condition demands separate memory: equal samples at the same address would be sharing, not
// copying.
template <class Frame>
bool SameFrame(const MultimediaPipeline::Data& a, const MultimediaPipeline::Data& b)
{
    const auto& original = dynamic_cast<const Frame&>(a);
    const auto& copy = dynamic_cast<const Frame&>(b);
    return copy.GetAudioType() == original.GetAudioType() && SamplesOf(copy) == SamplesOf(original) &&
           copy.SampleData() != original.SampleData();
}

// The frames' rows of the item copy table: both kinds copy their samples whole; an empty frame
// has the frame's size and its samples are not set.
const bool kCloneRows = [] {
    // The lambda runs for its side effect during static initialisation, so the rows are in the
    // list before the tests run. The constant just gives it a place to run from.
    auto& rows = rdtest::media::ExtraCloneCases();
    // 6 and 3 are the kind and type id that the tests below expect of a mono frame. The size check
    // on the empty copy wants the 320 samples given here.
    rows.push_back({"MonoPCMFrame", 6, 3, true,
                    [] { return Stamped(std::make_shared<AudioFrameMonoPCMInt16>(16000, 320)); },
                    SameFrame<AudioFrameMonoPCMInt16>,
                    [](const MultimediaPipeline::Data& copy) {
                        return dynamic_cast<const AudioFrameMonoPCMInt16&>(copy).GetSampleCount() == 320;
                    },
                    true});
    // 48000 Hz, 20 ms and 2 channels give 960 * 2 = 1920 samples, the size an empty copy has to
    // keep.
    rows.push_back({"PCMFrame", 7, 3, true,
                    [] { return Stamped(std::make_shared<AudioFramePCMInt16>(Type(48000, 20, 2))); },
                    SameFrame<AudioFramePCMInt16>,
                    [](const MultimediaPipeline::Data& copy) {
                        return dynamic_cast<const AudioFramePCMInt16&>(copy).GetSampleCount() == 1920;
                    },
                    true});
    return true;
}();

TEST(DataTypeAudioFrameTest, SamplesPerFrameFollowRateAndDurationTruncatedTwice)
{
    struct Case {
        uint32_t rate;
        double milliseconds;
        uint32_t samples;
    };
    // 22050 Hz for 10 ms is 220.5 samples and is cut to 220. Zero, negative and vanishing
    // durations give 0, and so does 48000 Hz for 1e12 ms, whose 4.8e13 samples do not fit 32 bits.
    for (const Case& c : {Case{16000, 20, 320}, Case{48000, 20, 960}, Case{44100, 10, 441}, Case{22050, 10, 220},
                          Case{0, 20, 0}, Case{16000, 0, 0}, Case{16000, 1e-17, 0}, Case{16000, -20, 0}, Case{48000, 1e12, 0}}) {
        // Both orders are tried because each setter has to work the count out again from the value
        // set before it; a setter that did not would leave one of the two objects at 0.
        DataTypeAudioFramePCM rateFirst;
        rateFirst.SetSampleRate(c.rate);
        rateFirst.SetFrameDuration(c.milliseconds);
        DataTypeAudioFramePCM durationFirst;
        durationFirst.SetFrameDuration(c.milliseconds);
        durationFirst.SetSampleRate(c.rate);
        EXPECT_EQ(rateFirst.GetSamplesPerFrame(), c.samples) << c.rate << " Hz, " << c.milliseconds << " ms";
        EXPECT_EQ(durationFirst.GetSamplesPerFrame(), c.samples) << c.rate << " Hz, " << c.milliseconds << " ms";
    }
}

TEST(DataTypeAudioFrameTest, ANewPCMTypeAndTheVoiceFormat)
{
    const DataTypeAudioFramePCM fresh;
    EXPECT_EQ(LayoutOf(fresh), Layout(0, 1, 0, 0.0));
    EXPECT_FALSE(fresh.GetFirstFlag());
    EXPECT_FALSE(fresh.GetSecondFlag());
    EXPECT_EQ(fresh.GetTypeId(), 3);
    EXPECT_TRUE(fresh.IsStreamData());
    // 320 samples * 1 channel * 2 bytes = 640.
    EXPECT_EQ(Type(16000, 20, 1).GetFrameSizeInBytes(), 640u);

    DataTypeAudioFramePCM type;
    // 100 samples at 16000 Hz last 6.25 ms, and the duration is cut to whole milliseconds. With
    // rate 0 the result is 0 instead of a division by zero.
    type.SetSamplesPerFrameAndSampleRate(100, 16000);
    EXPECT_EQ(type.GetFrameDuration(), 6.0);
    type.SetSamplesPerFrameAndSampleRate(100, 0);
    EXPECT_EQ(type.GetFrameDuration(), 0.0);
}

TEST(DataTypeAudioFrameTest, ConvertsToAndFromTheFormatRecord)
{
    // The record's fields are rate, bits, channels and kind, in that order. 16 bits become 2 bytes
    // per sample, and 44100 Hz for 10 ms become 441 samples.
    const DataTypeAudioFramePCM type = DataTypeAudioFramePCM::FromAudioFormat(AudioFormat{44100, 16, 2, 1}, 10.0);
    EXPECT_EQ(LayoutOf(type), Layout(441, 2, 2, 10.0));
    EXPECT_EQ(type.ToAudioFormat(), (AudioFormat{44100, 16, 2, 1}));
    // Bits are divided by 8 and rounded down, so 12 bits give 1 byte; such a format does not come
    // back from the conversion unchanged.
    EXPECT_EQ(DataTypeAudioFramePCM::FromAudioFormat(AudioFormat{8000, 12, 1, 2}, 20.0).bytesPerSample, 1u);
}

TEST(AudioFormatTest, ANewRecordAndItsStreamDescription)
{
    EXPECT_EQ(AudioFormat{}, (AudioFormat{0, 0, 0, 1}));

    // One 16-bit channel makes a frame of 2 bytes. A packet is one frame, so its size is the same;
    // with two channels below, the frame grows to 4.
    const AudioStreamDescription mono = AudioFormat{16000, 16, 1, 1}.ToStreamDescription();
    EXPECT_EQ(mono.format, AudioStreamDescription::SampleFormat::S16LE);
    EXPECT_EQ(mono.sampleRate, 16000.0);
    EXPECT_EQ(mono.bytesPerFrame, 2u);
    EXPECT_EQ(mono.bytesPerPacket, 2u);
    EXPECT_EQ(mono.framesPerPacket, 1u);
    EXPECT_EQ(mono.channelsPerFrame, 1u);
    EXPECT_EQ(mono.bitsPerChannel, 16u);
    EXPECT_EQ(AudioFormat({48000, 16, 2, 2}).ToStreamDescription().bytesPerFrame, 4u);
    // Rate and channels are ordinary here; it is the 8-bit sample size that has no matching sample
    // format.
    EXPECT_EQ(AudioFormat({48000, 8, 2, 1}).ToStreamDescription().format, AudioStreamDescription::SampleFormat::Unsupported);
}

TEST(AudioFormatTest, OrdersByKindThenRateThenChannelsThenBits)
{
    struct Case {
        AudioFormat less;
        AudioFormat greater;
    };
    // In the first three pairs the smaller record is larger in a less important field, so
    // comparing in another order would turn the result round. For example, 48000 Hz of kind 1
    // comes before 8000 Hz of kind 2.
    for (const Case& c : {Case{{48000, 16, 2, 1}, {8000, 16, 1, 2}}, Case{{8000, 16, 2, 1}, {16000, 16, 1, 1}},
                          Case{{16000, 32, 1, 1}, {16000, 16, 2, 1}}, Case{{16000, 8, 1, 1}, {16000, 16, 1, 1}}}) {
        EXPECT_TRUE(c.less < c.greater);
        EXPECT_FALSE(c.greater < c.less);
        EXPECT_NE(c.less, c.greater);
    }
    // Equal records must not be less than each other, or sorting and ordered containers would
    // misbehave.
    EXPECT_FALSE(AudioFormat({16000, 16, 1, 1}) < AudioFormat({16000, 16, 1, 1}));
}

TEST(AudioFrameTest, AMonoFrameDescribesItsCountAtItsRate)
{
    struct Case {
        uint32_t rate;
        uint32_t samples;
        double milliseconds;
    };
    // The duration is cut to whole milliseconds but the count stays as given: 160 samples at 44100
    // Hz last 3.63 ms and are described as 3.0. Working the count back from 3 ms would give 132,
    // so the duration must not be used to size the buffer.
    for (const Case& c : {Case{48000, 480, 10.0}, Case{44100, 160, 3.0}, Case{44100, 1024, 23.0}, Case{16000, 320, 20.0},
                          Case{0, 160, 0.0}}) {
        const AudioFrameMonoPCMInt16 frame(c.rate, c.samples);
        EXPECT_EQ(LayoutOf(frame.GetAudioType()), Layout(c.samples, 1, 2, c.milliseconds)) << c.rate << " Hz";
        EXPECT_EQ(frame.GetSampleCount(), c.samples);
        EXPECT_EQ(frame.GetSampleRate(), c.rate);
        EXPECT_EQ(frame.GetKind(), 6);
        EXPECT_EQ(frame.GetDataType().GetTypeId(), 3);
        EXPECT_EQ(frame.GetTimestamp(), 0);
        EXPECT_EQ(frame.GetFrameState(), 0);
        EXPECT_EQ(frame.GetSequenceNumber(), 0);
        EXPECT_FALSE(frame.GetCaptureGain().has_value());
    }
}

TEST(AudioFrameTest, AMonoFrameFromATypeKeepsTheTypeButHoldsOneChannel)
{
    // The descriptor says two channels, yet the buffer has 320 samples and not 640. Code that
    // sizes a read by the descriptor's channel count would run past the end.
    const AudioFrameMonoPCMInt16 frame(Type(16000, 20, 2));
    EXPECT_EQ(frame.GetAudioType().GetChannels(), 2u);
    EXPECT_EQ(frame.GetSampleCount(), 320u);
    EXPECT_EQ(AudioFrameMonoPCMInt16::SamplesOf(std::make_shared<AudioFrameMonoPCMInt16>(Type(16000, 20, 2))).count,
              320u);
}

TEST(AudioFrameTest, AMonoCloneCopiesHeaderFieldsAndSamplesIntoABufferOfItsOwn)
{
    // The type has two channels on purpose: it makes the difference between Clone and CreateEmpty
    // visible.
    AudioFrameMonoPCMInt16 frame(Type(16000, 20, 2));
    frame.SetTimestamp(123456789);
    frame.SetFrameState(1);
    frame.SetSequenceNumber(42);
    frame.SetDecodeFromNextPacket(1);
    frame.SetCaptureGain(0.5f);
    Ramp(frame, 100);

    const std::unique_ptr<MultimediaPipeline::Data> copy(frame.Clone());
    const auto& clone = dynamic_cast<const AudioFrameMonoPCMInt16&>(*copy);
    EXPECT_EQ(clone.GetTimestamp(), 123456789);
    EXPECT_EQ(clone.GetFrameState(), 1);
    EXPECT_EQ(clone.GetSequenceNumber(), 42);
    EXPECT_EQ(clone.GetDecodeFromNextPacket(), 1);
    EXPECT_EQ(clone.GetCaptureGain(), 0.5f);
    EXPECT_EQ(SamplesOf(clone), SamplesOf(frame));
    EXPECT_NE(clone.SampleData(), frame.SampleData());
    // The clone is rebuilt from rate and count: one channel.
    EXPECT_EQ(LayoutOf(clone.GetAudioType()), Layout(320, 1, 2, 20.0));

    const std::unique_ptr<MultimediaPipeline::Data> emptied(frame.CreateEmpty());
    const auto& empty = dynamic_cast<const AudioFrameMonoPCMInt16&>(*emptied);
    // CreateEmpty passes the type on as it is, so the empty frame says 2 channels where the clone
    // says 1.
    EXPECT_EQ(empty.GetAudioType(), frame.GetAudioType());
    EXPECT_EQ(empty.GetSampleCount(), 320u);
    EXPECT_EQ(empty.GetTimestamp(), 0);
    EXPECT_EQ(empty.GetSequenceNumber(), 0);
}

TEST(AudioFrameTest, AMonoCopyFromAShorterFrameReadsOnlyWhatItHolds)
{
    AudioFrameMonoPCMInt16 shorter(16000, 100);
    Ramp(shorter, 1);
    shorter.SetSequenceNumber(7);
    AudioFrameMonoPCMInt16 longer(16000, 320);
    Ramp(longer, 1000);

    longer.CopyFrom(shorter);
    std::vector<int16_t> expected = SamplesOf(shorter);
    // The first 100 values come from the shorter frame and the other 220 must be zero, so nothing
    // of the old ramp from 1000 is left behind the copied part.
    expected.resize(320, 0);
    EXPECT_EQ(SamplesOf(longer), expected);
    EXPECT_EQ(longer.GetSequenceNumber(), 7);

    // From a longer frame only this frame's count is taken.
    Ramp(longer, 500);
    shorter.CopyFrom(longer);
    EXPECT_EQ(SamplesOf(shorter), std::vector<int16_t>(longer.SampleData(), longer.SampleData() + 100));
}

TEST(AudioFrameTest, AMultiChannelFrameHoldsAllChannelsAndIsClonedWhole)
{
    AudioFramePCMInt16 frame(Type(48000, 20, 2));
    // The count takes in both channels, 960 * 2, while the descriptor still gives 960 samples per
    // channel.
    EXPECT_EQ(frame.GetSampleCount(), 1920u);
    EXPECT_EQ(frame.GetKind(), 7);
    EXPECT_EQ(LayoutOf(frame.GetAudioType()), Layout(960, 2, 2, 20.0));
    frame.SetTimestamp(99);
    frame.SetFrameState(2);
    frame.SetSequenceNumber(-5);
    frame.SetCaptureGain(0.25f);
    Ramp(frame, -900);

    const std::unique_ptr<MultimediaPipeline::Data> copy(frame.Clone());
    const auto& clone = dynamic_cast<const AudioFramePCMInt16&>(*copy);
    // This class clones its type unchanged, unlike the mono class, which builds a new one with one
    // channel.
    EXPECT_EQ(clone.GetAudioType(), frame.GetAudioType());
    EXPECT_EQ(SamplesOf(clone), SamplesOf(frame));
    EXPECT_NE(clone.SampleData(), frame.SampleData());
    EXPECT_EQ(clone.GetTimestamp(), 99);
    EXPECT_EQ(clone.GetFrameState(), 2);
    EXPECT_EQ(clone.GetSequenceNumber(), -5);
    EXPECT_EQ(clone.GetCaptureGain(), 0.25f);

    const std::unique_ptr<MultimediaPipeline::Data> emptied(frame.CreateEmpty());
    const auto& empty = dynamic_cast<const AudioFramePCMInt16&>(*emptied);
    EXPECT_EQ(empty.GetAudioType(), frame.GetAudioType());
    EXPECT_EQ(empty.GetSampleCount(), 1920u);
    EXPECT_EQ(empty.GetTimestamp(), 0);
}

// Use Clone where the samples are needed as well. CopyFrom moves just the header here, whereas the
// mono class copies samples too.
TEST(AudioFrameTest, AMultiChannelCopyFromCopiesTheHeaderButNoSamples)
{
    AudioFramePCMInt16 source(Type(48000, 10, 2));
    Ramp(source, 1);
    source.SetTimestamp(5);
    source.SetFrameState(1);
    source.SetSequenceNumber(6);
    AudioFramePCMInt16 target(Type(48000, 10, 2));
    Ramp(target, 300);
    // Taken before the copy, because the target is compared with its own earlier samples and not
    // with the source's.
    const std::vector<int16_t> before = SamplesOf(target);

    target.CopyFrom(source);
    EXPECT_EQ(target.GetTimestamp(), 5);
    EXPECT_EQ(target.GetFrameState(), 1);
    EXPECT_EQ(target.GetSequenceNumber(), 6);
    EXPECT_EQ(SamplesOf(target), before);
}

TEST(AudioFrameTest, FramesFromCreateAreTheConstructorsFrames)
{
    const AudioFrameMonoPCMInt16 mono(44100, 160);
    // A frame made from rate and count and one made from a ready mono type must be alike,
    // including the count of 160 that the cut duration of 3 ms could not give back.
    for (const auto& made : {AudioFrameMonoPCMInt16::Create(44100, 160),
                             AudioFrameMonoPCMInt16::Create(AudioFrameMonoPCMInt16::MonoType(44100, 160))}) {
        EXPECT_TRUE(made->GetAudioType() == mono.GetAudioType());
        EXPECT_EQ(made->GetSampleCount(), 160u);
        EXPECT_EQ(AudioFrameMonoPCMInt16::SamplesOf(made).count, 160u);
        EXPECT_EQ(made->GetKind(), 6);
    }
    const auto stereo = AudioFramePCMInt16::Create(Type(48000, 20, 2));
    EXPECT_TRUE(stereo->GetAudioType() == Type(48000, 20, 2));
    EXPECT_EQ(stereo->GetSampleCount(), 1920u);
    EXPECT_EQ(stereo->GetKind(), 7);
}

// Also for frames whose blocks the frame block cache hands out again: a block still held is never
// given to a new frame.
TEST(AudioFrameTest, TheSamplesOutliveTheFrameForTheirHolder)
{
    using Make = std::function<std::shared_ptr<AudioFrameMonoPCMInt16>()>;
    // The same steps run for frames made directly and for frames from Create, since the two may
    // get their memory in different ways.
    for (const Make& make : {Make([] { return std::make_shared<AudioFrameMonoPCMInt16>(8000, 80); }),
                             Make([] { return AudioFrameMonoPCMInt16::Create(8000, 80); })}) {
        rdmultimedia::SampleBuffer held;
        {
            // The frame ends with this block, which leaves the held buffer as the owner of the
            // samples.
            auto frame = make();
            Ramp(*frame, 3);
            held = AudioFrameMonoPCMInt16::SamplesOf(frame);
        }
        // Later frames have the same size, so they are the likeliest to get a block that was
        // released too early. Their ramp from 100 would then overwrite the held values.
        for (int i = 0; i < 4; ++i) {
            auto later = make();
            EXPECT_NE(later->SampleData(), held.samples.get());
            Ramp(*later, 100);
        }
        ASSERT_EQ(held.count, 80u);
        EXPECT_EQ(held.samples[0], 3);
        // The ramp began at 3, so the last of 80 samples is 3 + 79 = 82.
        EXPECT_EQ(held.samples[79], 82);
    }
}

} // namespace
