#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/pipeline/Clock.h"
#include "media/pipeline/DataFusionFilter.h"
#include "media/pipeline/DataSplitterFilter.h"
#include "media/pipeline/DelegatingFilter.h"
#include "media/pipeline/ForwardingFilter.h"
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

DataPtr MonoFrame(int32_t sequence, int64_t timestamp = 0, uint32_t samples = 320)
{
    auto frame = std::make_shared<AudioFrameMonoPCMInt16>(16000, samples);
    std::iota(frame->SampleData(), frame->SampleData() + samples, int16_t(0));
    frame->SetSequenceNumber(sequence);
    frame->SetTimestamp(timestamp);
    frame->SetFrameState(1);
    return frame;
}
DataPtr Status(bool active)
{
    return std::make_shared<ControlDataSenderStatus>(active);
}

// Passes stream items on as they are and swallows the items whose sequence number is odd.
struct RecordingProcessor : IProcessor {
    DataPtr Process(const DataPtr& item) override
    {
        seen.push_back(item->GetKind());
        return item->GetSequenceNumber() % 2 ? nullptr : item;
    }
    void Reset() override { seen.push_back(0); }
    std::vector<int> seen; // kinds handed over, 0 for a reset
};

TEST(ForwardingFilterTest, PassesEveryItemAndRemembersTheSenderStatus)
{
    rdtest::CollectingPort out;
    ForwardingFilter filter;
    filter.SetOutput(out.port);
    const std::vector<DataPtr> items = {Status(true), MonoFrame(1), std::make_shared<ControlDataReset>(true)};
    for (const DataPtr& item : items)
        filter.Process(item);
    EXPECT_EQ(out.items, items);
    EXPECT_TRUE(filter.GetSenderStatus());
    filter.Process(Status(false));
    EXPECT_FALSE(filter.GetSenderStatus());
}

TEST(DelegatingFilterTest, ResetsTheProcessorOnTheWayAndLetsSenderStatusPassItBy)
{
    rdtest::CollectingPort out;
    auto processor = std::make_shared<RecordingProcessor>();
    DelegatingFilter filter(processor);
    filter.SetOutput(out.port);

    const DataPtr reset = std::make_shared<ControlDataReset>(true);
    const DataPtr status = Status(true);
    const DataPtr kept = MonoFrame(2);
    filter.Process(reset);
    filter.Process(status);
    filter.Process(kept);
    filter.Process(MonoFrame(3)); // the processor returns nothing for it
    filter.Process(std::make_shared<ControlDataEndOfStream>());
    EXPECT_EQ(processor->seen, (std::vector<int>{0, DataKind::MonoPCMFrame, DataKind::MonoPCMFrame, DataKind::EndOfStream}));
    EXPECT_EQ(out.items, (std::vector<DataPtr>{reset, status, kept, out.items.back()}));
    EXPECT_EQ(out.items.back()->GetKind(), DataKind::EndOfStream);
}

TEST(DelegatingFilterTest, WithoutProcessorOrOutputItemsAreDropped)
{
    rdtest::CollectingPort out;
    DelegatingFilter withoutProcessor(nullptr);
    withoutProcessor.SetOutput(out.port);
    withoutProcessor.Process(MonoFrame(2));
    withoutProcessor.Reset();
    EXPECT_TRUE(out.items.empty());

    auto processor = std::make_shared<RecordingProcessor>();
    DelegatingFilter withoutOutput(processor);
    withoutOutput.Process(MonoFrame(2));
    EXPECT_TRUE(processor->seen.empty());
}

// Merges mono frames into one whose sequence number is the number of parts, and records the
// count it was told.
struct CountingMerger : IDataMerger {
    explicit CountingMerger(std::vector<std::pair<size_t, int>>& calls) : calls(calls) {}
    DataPtr Merge(const std::shared_ptr<FusionData>& parts, int count) override
    {
        calls.emplace_back(parts->GetItems().size(), count);
        auto merged = std::make_shared<AudioFrameMonoPCMInt16>(16000, 320 * uint32_t(count));
        merged->SetSequenceNumber(int32_t(parts->GetItems().size()));
        merged->SetTimestamp(parts->GetTimestamp());
        return merged;
    }
    bool CanMerge(int kind) const override { return kind == DataKind::MonoPCMFrame; }
    std::vector<std::pair<size_t, int>>& calls;
};

class DataFusionFilterTest : public ::testing::Test {
protected:
    DataFusionFilterTest() { filter.SetOutput(out.port); }

    std::vector<std::pair<size_t, int>> calls; // (parts, count) per merge
    rdtest::CollectingPort out;
    DataFusionFilter filter{std::make_unique<CountingMerger>(calls), 3};
};

TEST_F(DataFusionFilterTest, ASenderStopMergesThePartialGroupBeforeTheStatus)
{
    filter.Process(MonoFrame(1, 1000));
    filter.Process(MonoFrame(2, 2000));
    EXPECT_TRUE(out.items.empty());
    const DataPtr stopped = Status(false);
    filter.Process(stopped);
    EXPECT_EQ(calls, (std::vector<std::pair<size_t, int>>{{2, 3}}));
    ASSERT_EQ(out.items.size(), 2u);
    EXPECT_EQ(out.items[0]->GetSequenceNumber(), 2);
    EXPECT_EQ(out.items[0]->GetTimestamp(), 1000);
    EXPECT_EQ(out.items[1], stopped);

    for (int i = 3; i <= 5; ++i)
        filter.Process(MonoFrame(i, i * 1000));
    EXPECT_EQ(calls.back(), (std::pair<size_t, int>{3, 3}));
    EXPECT_EQ(out.items.back()->GetTimestamp(), 3000);
}

TEST_F(DataFusionFilterTest, ASenderStartPassesAndResetForgetsTheGroupSilently)
{
    filter.Process(MonoFrame(1));
    const DataPtr started = Status(true);
    filter.Process(started);
    EXPECT_EQ(out.items, (std::vector<DataPtr>{started}));
    filter.Reset();
    filter.Process(MonoFrame(2));
    filter.Process(MonoFrame(3));
    EXPECT_TRUE(calls.empty());
    filter.Process(MonoFrame(4));
    EXPECT_EQ(calls, (std::vector<std::pair<size_t, int>>{{3, 3}}));
}

// Cuts a mono frame into n frames of count ÷ n samples each, as the voice receive path does.
struct MonoSplitter : IDataSplitter {
    std::shared_ptr<FusionData> Split(const DataPtr& item, int parts) override
    {
        const auto& frame = static_cast<const AudioFrameMonoPCMInt16&>(*item);
        const uint32_t each = frame.GetSampleCount() / uint32_t(parts);
        std::vector<DataPtr> pieces;
        for (int i = 0; i < (shortSplit ? 1 : parts); ++i) {
            auto piece = std::make_shared<AudioFrameMonoPCMInt16>(frame.GetSampleRate(), each);
            std::copy_n(frame.SampleData() + i * each, each, piece->SampleData());
            pieces.push_back(piece);
        }
        auto fused = std::make_shared<FusionData>(pieces);
        if (keep)
            kept = fused;
        return fused;
    }
    bool SplitInto(const DataPtr& item, int parts, FusionData::ItemList& into) override
    {
        if (!direct)
            return IDataSplitter::SplitInto(item, parts, into);
        const std::shared_ptr<FusionData> fused = Split(item, parts);
        into.insert(into.end(), fused->GetItems().begin(), fused->GetItems().end());
        return true;
    }
    bool CanSplit(int kind) const override { return kind == DataKind::MonoPCMFrame; }
    bool shortSplit = false; // one part only, whatever was asked
    bool direct = false;     // writes the parts into the filter's list itself
    bool keep = false;       // holds on to the last fused item it made
    std::shared_ptr<FusionData> kept;
};

class DataSplitterFilterTest : public ::testing::Test {
protected:
    std::shared_ptr<DataSplitterFilter> Splitter(uint32_t parts)
    {
        auto filter = DataSplitterFilter::Create(parts);
        filter->SetOutput(out.port);
        filter->SetSplitter(splitter);
        filter->SetClock(upstream);
        filter->ConnectClock(downstream);
        return filter;
    }

    rdtest::CollectingPort out;
    std::shared_ptr<MonoSplitter> splitter = std::make_shared<MonoSplitter>();
    PipelineFactory factory{nullptr, true};
    std::shared_ptr<Clock> upstream = factory.CreateClock();
    std::shared_ptr<Clock> downstream = factory.CreateClock();
    std::vector<std::pair<uint32_t, bool>> upstreamTicks;
    boost::signals2::scoped_connection heard =
        upstream->Connect([this](uint32_t number, bool reset) { upstreamTicks.emplace_back(number, reset); });
};

TEST_F(DataSplitterFilterTest, PartsAreNumberedWithinTheItemsSequence)
{
    const auto filter = Splitter(2);
    filter->Process(MonoFrame(5, 777));
    ASSERT_EQ(out.items.size(), 2u);
    EXPECT_EQ(out.SequenceNumbers(), (std::vector<int>{10, 11}));
    for (const DataPtr& part : out.items) {
        EXPECT_EQ(part->GetTimestamp(), 777);
        EXPECT_EQ(part->GetFrameState(), 1);
        EXPECT_EQ(static_cast<const AudioFrameMonoPCMInt16&>(*part).GetSampleCount(), 160u);
    }
    EXPECT_EQ(static_cast<const AudioFrameMonoPCMInt16&>(*out.items[1]).SampleData()[0], 160);

    const DataPtr refused = Status(true);
    refused->SetSequenceNumber(5);
    filter->Process(refused);
    EXPECT_EQ(out.items.back(), refused);
    EXPECT_EQ(refused->GetSequenceNumber(), 5);
}

// Whether the splitter fills the filter's list itself, gives a fused item up or keeps it, the
// same parts pass in the same order, and a kept fused item still holds them.
TEST_F(DataSplitterFilterTest, EveryWayOfHandingThePartsOverPassesTheSameParts)
{
    const auto filter = Splitter(4);
    for (const auto& [direct, keep] : {std::pair{false, false}, std::pair{true, false}, std::pair{false, true}}) {
        out.items.clear();
        splitter->direct = direct;
        splitter->keep = keep;
        filter->Process(MonoFrame(2));
        ASSERT_EQ(out.SequenceNumbers(), (std::vector<int>{8, 9, 10, 11})) << direct << keep;
        for (size_t i = 0; i < out.items.size(); ++i)
            EXPECT_EQ(static_cast<const AudioFrameMonoPCMInt16&>(*out.items[i]).SampleData()[0], int16_t(80 * i));
        if (keep) {
            ASSERT_EQ(splitter->kept->GetItems().size(), 4u);
            for (size_t i = 0; i < 4; ++i)
                EXPECT_EQ(splitter->kept->GetItems()[i], out.items[i]);
        }
    }
}

TEST_F(DataSplitterFilterTest, OneUpstreamTickOpensEachGroupOfDownstreamTicks)
{
    const auto filter = Splitter(3);
    std::vector<uint32_t> openedBy;
    for (uint32_t tick = 1; tick <= 6; ++tick) {
        const size_t before = upstreamTicks.size();
        downstream->Tick(1);
        if (upstreamTicks.size() > before)
            openedBy.push_back(tick);
    }
    EXPECT_EQ(openedBy, (std::vector<uint32_t>{1, 4}));
    EXPECT_EQ(upstreamTicks, (std::vector<std::pair<uint32_t, bool>>{{0, false}, {1, false}}));
}

TEST_F(DataSplitterFilterTest, AResetTickStartsANewGroup)
{
    const auto filter = Splitter(3);
    downstream->Tick(2); // inside the first group
    downstream->Reset();
    EXPECT_EQ(upstreamTicks, (std::vector<std::pair<uint32_t, bool>>{{0, false}, {1, true}, {2, false}}));
    downstream->Tick(2);
    EXPECT_EQ(upstreamTicks.size(), 3u);
    downstream->Tick(1);
    EXPECT_EQ(upstreamTicks.size(), 4u);

    // Reset on the filter resets the upstream clock and starts afresh.
    downstream->Tick(1);
    filter->Reset();
    EXPECT_EQ(upstreamTicks.back(), (std::pair<uint32_t, bool>{4, true}));
    downstream->Tick(1);
    EXPECT_EQ(upstreamTicks.back(), (std::pair<uint32_t, bool>{5, false}));
}

TEST_F(DataSplitterFilterTest, EveryTickPassesWithOnePartAndNoneReachesAGoneFilter)
{
    auto filter = Splitter(1);
    downstream->Tick(3);
    EXPECT_EQ(upstreamTicks.size(), 3u);
    filter.reset();
    downstream->Tick(3);
    EXPECT_EQ(upstreamTicks.size(), 3u);
}

TEST_F(DataSplitterFilterTest, AskedForNoPartsItSplitsIntoOne)
{
    const auto filter = Splitter(0);
    EXPECT_EQ(filter->GetParts(), 1u);
    filter->Process(MonoFrame(4));
    ASSERT_EQ(out.items.size(), 1u);
    EXPECT_EQ(out.items[0]->GetSequenceNumber(), 4);
    downstream->Tick(2);
    EXPECT_EQ(upstreamTicks.size(), 2u);
}

TEST_F(DataSplitterFilterTest, ASplitWithFewerPartsSendsThoseItHas)
{
    const auto filter = Splitter(2);
    splitter->shortSplit = true;
    filter->Process(MonoFrame(5));
    EXPECT_EQ(out.SequenceNumbers(), (std::vector<int>{10}));
}

} // namespace
