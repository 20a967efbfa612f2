#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/audio/AudioFramePCMInt16.h"
#include "media/pipeline/Clock.h"
#include "media/pipeline/PCMAudioDataReframeFilter.h"
#include "media/pipeline/PipelineFactory.h"

#include "CollectingPort.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <utility>
#include <vector>

namespace {

using namespace MultimediaPipeline;
using rdmultimedia::AudioFrameMonoPCMInt16;
using rdmultimedia::AudioFramePCMInt16;
using rdmultimedia::DataTypeAudioFramePCM;

DataTypeAudioFramePCM Type(uint32_t samplesPerFrame, uint32_t channels = 1)
{
    DataTypeAudioFramePCM type;
    type.SetSamplesPerFrameAndSampleRate(samplesPerFrame, 48000);
    type.SetBytesPerSample(2);
    type.SetChannels(channels);
    return type;
}

// Feeds frames of one length and checks that what comes out is the same stream of samples.
class ReframeTest : public ::testing::Test {
protected:
    void Make(const DataTypeAudioFramePCM& output, const DataTypeAudioFramePCM& input)
    {
        inputType = input;
        filter = PCMAudioDataReframeFilter::Create(output, input, factory);
        filter->SetOutput(out.port);
        filter->ConnectClock(downstream);
        connection = filter->GetClock()->Connect(
            [this](uint32_t number, bool reset) { upstreamTicks.emplace_back(number, reset); });
    }
    // The next input frame, its samples counting on from the last one's; returns the outputs.
    size_t Feed(int64_t timestamp)
    {
        auto frame = std::make_shared<AudioFramePCMInt16>(inputType);
        for (uint32_t i = 0; i < frame->GetSampleCount(); ++i)
            frame->SampleData()[i] = int16_t(next++);
        frame->SetTimestamp(timestamp);
        const size_t before = out.items.size();
        filter->Process(frame);
        return out.items.size() - before;
    }
    // The samples of every output frame, one after another.
    std::vector<int16_t> Output() const
    {
        std::vector<int16_t> samples;
        for (const DataPtr& item : out.items) {
            const auto& frame = static_cast<const AudioFramePCMInt16&>(*item);
            samples.insert(samples.end(), frame.SampleData(), frame.SampleData() + frame.GetSampleCount());
        }
        return samples;
    }
    static std::vector<int16_t> Counting(size_t count)
    {
        std::vector<int16_t> samples(count);
        std::iota(samples.begin(), samples.end(), int16_t(0));
        return samples;
    }

    PipelineFactory factory{nullptr, true};
    std::shared_ptr<Clock> downstream = factory.CreateClock();
    DataTypeAudioFramePCM inputType;
    std::shared_ptr<PCMAudioDataReframeFilter> filter;
    rdtest::CollectingPort out;
    int next = 0;
    std::vector<std::pair<uint32_t, bool>> upstreamTicks;
    boost::signals2::scoped_connection connection;
};

TEST_F(ReframeTest, ShortInputsMakeALongFrameOnEverySecondInputFromTheThird)
{
    Make(Type(960), Type(480));
    EXPECT_EQ(filter->GetRingCapacity(), 1440u);
    std::vector<int> producedBy;
    for (int input = 1; input <= 8; ++input)
        if (Feed(input * 10) > 0)
            producedBy.push_back(input);
    EXPECT_EQ(producedBy, (std::vector<int>{3, 5, 7}));
    EXPECT_EQ(out.SequenceNumbers(), (std::vector<int>{1, 2, 3}));
    std::vector<int64_t> stamps;
    for (const DataPtr& item : out.items)
        stamps.push_back(item->GetTimestamp());
    EXPECT_EQ(stamps, (std::vector<int64_t>{30, 50, 70}));
    EXPECT_EQ(Output(), Counting(3 * 960));
    EXPECT_EQ(out.items[0]->GetFrameState(), 0);
}

TEST_F(ReframeTest, LongInputsMakeOneShortFrameFirstThenTwoEach)
{
    Make(Type(480, 2), Type(960, 2));
    std::vector<size_t> produced;
    for (int input = 1; input <= 4; ++input)
        produced.push_back(Feed(input));
    EXPECT_EQ(produced, (std::vector<size_t>{1, 2, 2, 2}));
    EXPECT_EQ(Output(), Counting(7 * 960));
    EXPECT_EQ(static_cast<const AudioFramePCMInt16&>(*out.items[0]).GetAudioType(), Type(480, 2));
}

TEST_F(ReframeTest, EqualLengthsComeOutOneFrameLate)
{
    Make(Type(320), Type(320));
    std::vector<size_t> produced;
    for (int input = 1; input <= 4; ++input)
        produced.push_back(Feed(input));
    EXPECT_EQ(produced, (std::vector<size_t>{0, 1, 1, 1}));
    EXPECT_EQ(Output(), Counting(3 * 320));
}

TEST_F(ReframeTest, OtherItemsPassWithoutTouchingTheRing)
{
    Make(Type(320), Type(320));
    Feed(1);
    const std::vector<DataPtr> others = {std::make_shared<AudioFrameMonoPCMInt16>(48000, 2000),
                                         std::make_shared<ControlDataReset>(true), std::make_shared<ControlDataSenderStatus>(true)};
    for (const DataPtr& item : others)
        filter->Process(item);
    EXPECT_EQ(out.items, others);
    out.items.clear();
    Feed(2);
    EXPECT_EQ(Output(), Counting(320));
}

TEST_F(ReframeTest, AFrameLargerThanTheRingIsDroppedAndFramesOfOtherSizesAreReadByTheirCount)
{
    Make(Type(320), Type(320));
    Feed(1);
    filter->Process(std::make_shared<AudioFramePCMInt16>(Type(641)));
    EXPECT_TRUE(out.items.empty());
    // A frame of another size than the input type is taken by its own count.
    auto odd = std::make_shared<AudioFramePCMInt16>(Type(100));
    for (int i = 0; i < 100; ++i)
        odd->SampleData()[i] = int16_t(next++);
    filter->Process(odd);
    EXPECT_EQ(Output(), Counting(320));
}

TEST_F(ReframeTest, WhenTheRingOverflowsTheOldestSamplesGo)
{
    Make(Type(320), Type(320));
    // Capacity 640: the ring keeps 320 after each input, so nothing is lost at this cadence,
    // but two inputs of 640 in a row overwrite the first one's oldest samples.
    auto big = [&] {
        auto frame = std::make_shared<AudioFramePCMInt16>(Type(640));
        for (int i = 0; i < 640; ++i)
            frame->SampleData()[i] = int16_t(next++);
        filter->Process(frame);
    };
    big();
    EXPECT_EQ(Output(), Counting(320)); // 320 stay
    big();                              // 960 would be held: the oldest 320 go
    std::vector<int16_t> expected = Counting(320);
    const std::vector<int16_t> rest = Counting(1280);
    expected.insert(expected.end(), rest.begin() + 640, rest.begin() + 960);
    EXPECT_EQ(Output(), expected);
}

TEST_F(ReframeTest, DownstreamTicksBecomeInputTicks)
{
    struct Case {
        uint32_t output;
        uint32_t input;
        std::vector<size_t> upstreamAfterEachTick;
    };
    for (const Case& c : {Case{960, 480, {2, 4, 6}}, Case{480, 960, {0, 1, 1, 2}}, Case{320, 320, {1, 2, 3}},
                          Case{960, 320, {3, 6}}, Case{320, 480, {0, 1, 2, 2, 3, 4}}}) {
        upstreamTicks.clear();
        downstream = factory.CreateClock();
        Make(Type(c.output), Type(c.input));
        std::vector<size_t> counts;
        for (size_t i = 0; i < c.upstreamAfterEachTick.size(); ++i) {
            downstream->Tick(1);
            counts.push_back(upstreamTicks.size());
        }
        EXPECT_EQ(counts, c.upstreamAfterEachTick) << c.output << " out, " << c.input << " in";
    }
}

TEST_F(ReframeTest, AResetTickTravelsUpAndKeepsTheSamples)
{
    Make(Type(320), Type(320));
    Feed(1);
    downstream->Reset();
    EXPECT_EQ(upstreamTicks, (std::vector<std::pair<uint32_t, bool>>{{0, true}}));
    Feed(2);
    EXPECT_EQ(Output(), Counting(320));
}

TEST_F(ReframeTest, EmptyFormatsNeitherHangNorDivideByZero)
{
    Make(Type(0), Type(0));
    EXPECT_EQ(filter->GetRingCapacity(), 0u);
    filter->Process(std::make_shared<AudioFramePCMInt16>(Type(320)));
    downstream->Tick(3);
    EXPECT_TRUE(out.items.empty());
    EXPECT_TRUE(upstreamTicks.empty());

    Make(Type(0), Type(320));
    Feed(1);
    Feed(2);
    EXPECT_TRUE(out.items.empty());
}

TEST_F(ReframeTest, AGoneFilterNoLongerHearsTheDownstreamClock)
{
    Make(Type(320), Type(320));
    const std::weak_ptr<Clock> own = filter->GetClock();
    connection.disconnect();
    filter.reset();
    EXPECT_TRUE(own.expired());
    downstream->Tick(2);
    downstream->Reset();
}

} // namespace
