#include "PipelinePools.h"
#include "PipelineTestItems.h"

#include "media/pipeline/FusionPipe.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <limits>
#include <thread>

namespace {

using namespace MultimediaPipeline;
using rdtest::media::CountOf;
using rdtest::media::Frame;
using rdtest::media::RecordingFilter;
using rdtest::media::RunHandlers;
using rdtest::media::SenderStatus;
using rdtest::media::StreamOf;

struct FusionFixture : testing::Test {
    std::shared_ptr<ThreadPool> pool = rdtest::media::ManualPool();
    std::shared_ptr<FusionPipe> pipe = FusionPipe::Create(pool);
    std::shared_ptr<RecordingFilter> output = std::make_shared<RecordingFilter>();

    FusionFixture()
    {
        pipe->SetOutput(output);
        pipe->SetLogPrefix(L"Mix: ", L"");
    }

    // The output so far, one entry per item: "+" or "-" for a sender status, else the fused item
    // as "#<sequence>[<stream>:<count>,...]".
    std::vector<std::string> Seen()
    {
        RunHandlers(pool);
        std::vector<std::string> seen;
        for (const DataPtr& item : output->Items()) {
            if (item->GetKind() == DataKind::SenderStatus) {
                seen.push_back(static_cast<const ControlDataSenderStatus&>(*item).GetStatus() ? "+" : "-");
                continue;
            }
            std::string text = "#" + std::to_string(item->GetSequenceNumber()) + "[";
            for (const DataPtr& part : static_cast<const FusionData&>(*item).GetItems())
                text += std::to_string(StreamOf(part)) + ":" + std::to_string(CountOf(part)) + ",";
            seen.push_back(text + "]");
        }
        return seen;
    }
    const Data& Last() const { return *output->Items().back(); }
};

using Lines = std::vector<std::string>;

TEST_F(FusionFixture, OneInputTurnsOnThenFusesEveryFrameNumberedFromZero)
{
    rdtest::LogCapture log;
    const auto port = pipe->CreateInputPort();
    port->Push(SenderStatus(true));
    for (int count = 0; count < 3; ++count)
        port->Push(Frame(1, count, 500 + count));
    EXPECT_EQ(Seen(), (Lines{"+", "#0[1:0,]", "#1[1:1,]", "#2[1:2,]"}));
    EXPECT_EQ(Last().GetTimestamp(), 502);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Mix: FusionPipe: Switch OutputStreaming to 1"), 1);
}

TEST_F(FusionFixture, TwoActiveInputsWaitForEachOtherAndAnInactiveOneAddsItsOldestFrame)
{
    const auto first = pipe->CreateInputPort();
    const auto second = pipe->CreateInputPort();
    const auto idle = pipe->CreateInputPort();
    first->Push(SenderStatus(true));
    second->Push(SenderStatus(true));
    idle->Push(Frame(3, 0, 10));
    idle->Push(Frame(3, 1, 10));
    first->Push(Frame(1, 0, 300));
    first->Push(Frame(1, 1, 310));
    EXPECT_EQ(Seen(), (Lines{"+"}));
    second->Push(Frame(2, 0, 200));
    EXPECT_EQ(Seen(), (Lines{"+", "#0[1:0,2:0,3:0,]"}));
    EXPECT_EQ(Last().GetTimestamp(), 10);
    second->Push(Frame(2, 1, 400));
    EXPECT_EQ(Seen(), (Lines{"+", "#0[1:0,2:0,3:0,]", "#1[1:1,2:1,3:1,]"}));
    EXPECT_EQ(Last().GetTimestamp(), 10);
}

TEST_F(FusionFixture, AnInputOfFramesStaysInactiveKeepingItsNewestItemsUntilASenderStatusIsOldest)
{
    rdtest::LogCapture log;
    const auto port = pipe->CreateInputPort();
    for (int count = 0; count < 30; ++count)
        port->Push(Frame(1, count));
    port->Push(SenderStatus(true));
    // Nothing is active, so nothing streams; the queue holds frames 6..29 and the status.
    EXPECT_EQ(Seen(), Lines{});
    EXPECT_GE(rdtest::CountContaining(log.Lines(), "Mix: FusionPipe: Input 1 holds 25 items, its oldest item was dropped"), 1);
    EXPECT_LE(rdtest::CountContaining(log.Lines(), "its oldest item was dropped"),
              int(rdhelper::LogRepeatLimiter::kLinesPerWindow));

    // A second, active input makes the pipe fuse: each fusion takes the oldest frame of the first.
    const auto other = pipe->CreateInputPort();
    other->Push(SenderStatus(true));
    other->Push(Frame(2, 0));
    EXPECT_EQ(Seen(), (Lines{"+", "#0[1:6,2:0,]"}));
}

TEST_F(FusionFixture, ResetNeverReachesAQueueAndAnEndOfStreamAtTheBackIsDropped)
{
    const auto port = pipe->CreateInputPort();
    port->Push(SenderStatus(true));
    port->Push(std::make_shared<ControlDataReset>(true));
    port->Push(std::make_shared<ControlDataEndOfStream>());
    port->Push(Frame(1, 0));
    EXPECT_EQ(Seen(), (Lines{"+", "#0[1:0,]"}));
}

TEST_F(FusionFixture, AControlItemAloneIsFusedAsAnEmptyItemStampedWithTheLargestTime)
{
    const auto port = pipe->CreateInputPort();
    port->Push(SenderStatus(true));
    auto mute = std::make_shared<rdtest::media::TestControl>(DataKind::MuteChannel);
    mute->SetTimestamp(77);
    port->Push(mute);
    EXPECT_EQ(Seen(), (Lines{"+", "#0[]"}));
    EXPECT_EQ(Last().GetTimestamp(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(mute.use_count(), 1);
}

TEST_F(FusionFixture, RemovingTheLastActiveInputFusesItsFramesThenTurnsTheOutputOff)
{
    const auto first = pipe->CreateInputPort();
    const auto second = pipe->CreateInputPort();
    first->Push(SenderStatus(true));
    second->Push(SenderStatus(true));
    first->Push(Frame(1, 0));
    first->Push(Frame(1, 1));
    // The second input stops: its removal lets the first fuse alone.
    pipe->RemoveInputPort(second);
    EXPECT_EQ(Seen(), (Lines{"+", "#0[1:0,]", "#1[1:1,]"}));
    pipe->RemoveInputPort(first);
    EXPECT_EQ(Seen(), (Lines{"+", "#0[1:0,]", "#1[1:1,]", "-"}));
    // A second removal of the same port removes nothing, and its items are dropped.
    pipe->RemoveInputPort(first);
    first->Push(Frame(1, 2));
    EXPECT_EQ(Seen().size(), 4u);
}

TEST_F(FusionFixture, TheNumberingGoesOnAcrossAStopAndItemsOfUnknownKindsAreFusedUnchanged)
{
    const auto port = pipe->CreateInputPort();
    port->Push(SenderStatus(true));
    port->Push(Frame(1, 0));
    port->Push(SenderStatus(false));
    port->Push(SenderStatus(true));
    const DataPtr odd = std::make_shared<rdtest::media::TestFrame>(1, 1, 4242);
    port->Push(odd);
    EXPECT_EQ(Seen(), (Lines{"+", "#0[1:0,]", "-", "+", "#1[1:1,]"}));
    EXPECT_EQ(static_cast<const FusionData&>(Last()).GetItems()[0].get(), odd.get());
}

// Frames stamped with the playback tick they were released for: an input whose first frame comes
// after its tick was mixed joins at the next tick rather than staying a frame behind for good, and
// a frame of a later tick waits for the fusion of its own.
TEST_F(FusionFixture, TickStampedFramesAreFusedByTheirTickNotByQueuePosition)
{
    const auto ticked = [](int32_t stream, uint32_t tick) {
        DataPtr frame = Frame(stream, tick);
        frame->SetPlaybackTick(tick);
        return frame;
    };
    const auto early = pipe->CreateInputPort();
    const auto late = pipe->CreateInputPort();
    early->Push(SenderStatus(true));
    early->Push(ticked(1, 10));
    late->Push(SenderStatus(true));
    late->Push(ticked(2, 10));
    early->Push(ticked(1, 11));
    late->Push(ticked(2, 11));
    // The late input's frame of tick 12 never came.
    late->Push(ticked(2, 13));
    early->Push(ticked(1, 12));
    early->Push(ticked(1, 13));
    EXPECT_EQ(Seen(), (Lines{"+", "#0[1:10,]", "#1[1:11,2:11,]", "#2[1:12,]", "#3[1:13,2:13,]"}));
}

TEST_F(FusionFixture, AStalledPoolLosesTheOldestFramesButNeverAControlItem)
{
    rdtest::LogCapture log;
    const auto port = pipe->CreateInputPort();
    port->Push(SenderStatus(true));
    // Nothing runs until the test polls: every push waits for the pipe, then for the output.
    constexpr int kPushed = 1500;
    for (int count = 0; count < kPushed; ++count)
        port->Push(Frame(1, count));
    const std::vector<std::string> seen = Seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "+");
    EXPECT_LE(seen.size(), 1001u);
    EXPECT_EQ(seen.back(), "#" + std::to_string(seen.size() - 2) + "[1:" + std::to_string(kPushed - 1) + ",]");
    int64_t previous = -1;
    for (std::size_t at = 1; at < seen.size(); ++at) {
        const int64_t count = CountOf(static_cast<const FusionData&>(*output->Items()[at]).GetItems()[0]);
        EXPECT_GT(count, previous);
        previous = count;
    }
    EXPECT_GE(rdtest::CountContaining(log.Lines(), "Mix: FusionPipe: 1000 items wait for the pipe, the oldest was dropped"), 1);
    // Bounded, not a line per dropped frame (500 here); how many other lines the pool and pipe
    // write depends on how the threads were scheduled.
    EXPECT_LE(log.Lines().size(), 50u) << log.Text();
}

TEST(FusionPipeOutput, AnOutputThatFallsBehindHoldsABoundedNumberOfItems)
{
    rdtest::LogCapture log;
    const auto pool = ThreadPool::Create(2, L"FusionTest: ");
    const auto pipe = FusionPipe::Create(pool);
    const auto output = std::make_shared<RecordingFilter>();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};
    // The output's first item blocks one worker; the other goes on fusing.
    output->onItem = [&](const DataPtr&) {
        if (first.exchange(false))
            released.wait();
    };
    pipe->SetOutput(output);
    const auto port = pipe->CreateInputPort();
    port->Push(SenderStatus(true));
    const auto behind = [&] {
        return rdtest::CountContaining(log.Lines(), "1000 items wait for the output, the oldest was dropped") > 0;
    };
    int pushed = 0;
    while (!behind() && pushed < 1000000) {
        for (int batch = 0; batch < 100; ++batch)
            port->Push(Frame(1, pushed++));
        std::this_thread::yield();
    }
    ASSERT_TRUE(behind());
    release.set_value();
    ASSERT_TRUE(rdtest::Eventually([&] {
        const auto items = output->Items();
        return !items.empty() && items.back()->GetKind() != DataKind::SenderStatus &&
               CountOf(static_cast<const FusionData&>(*items.back()).GetItems()[0]) == pushed - 1;
    }));
    // The item that blocked, at most the bound behind it, and what arrived while the drain ran.
    EXPECT_LT(output->Items().size(), std::size_t(pushed));
}

} // namespace
