#include "PipelinePools.h"
#include "PipelineTestItems.h"

#include "media/pipeline/FusionPipe.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <limits>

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

} // namespace
