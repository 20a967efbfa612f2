#include "PipelinePools.h"
#include "PipelineTestItems.h"

#include "media/pipeline/ShuttingPipe.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace {

using namespace MultimediaPipeline;
using rdtest::media::Frame;
using rdtest::media::RecordingFilter;
using rdtest::media::RunHandlers;
using rdtest::media::SenderStatus;

// One step of a run: push a frame with that count, push a sender status, or SetShut.
struct PushFrame {
    int count;
};
struct PushStatus {
    bool active;
};
struct Shut {
    bool shut;
};
using Step = std::variant<PushFrame, PushStatus, Shut>;

// What the output saw, one letter per item: a frame's count, "+" or "-" for a sender status.
std::string RunSteps(const std::vector<Step>& steps)
{
    auto pool = rdtest::media::ManualPool();
    auto pipe = ShuttingPipe::Create(pool);
    auto filter = std::make_shared<RecordingFilter>();
    pipe->SetOutput(filter);
    const auto port = pipe->CreateInputPort();
    for (const Step& step : steps) {
        if (const auto* frame = std::get_if<PushFrame>(&step))
            port->Push(Frame(0, frame->count));
        else if (const auto* status = std::get_if<PushStatus>(&step))
            port->Push(SenderStatus(status->active));
        else
            pipe->SetShut(std::get<Shut>(step).shut);
    }
    RunHandlers(pool);
    std::string seen;
    for (const DataPtr& item : filter->Items()) {
        if (item->GetKind() == DataKind::SenderStatus)
            seen += static_cast<const ControlDataSenderStatus&>(*item).GetStatus() ? "+" : "-";
        else
            seen += std::to_string(rdtest::media::CountOf(item));
    }
    return seen;
}

TEST(ShuttingPipe, GatesItemsAndTellsTheOutputOfEverySwitchWhileTheSenderIsActive)
{
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string seen;
    };
    const std::vector<Case> cases = {
        {"a new pipe is shut, a sender status too", {PushStatus{true}, PushFrame{1}}, ""},
        {"open, then shut", {Shut{false}, PushFrame{1}, Shut{true}, PushFrame{2}}, "1"},
        {"the sender inactive: a switch sends nothing", {Shut{false}, Shut{true}, Shut{false}, PushFrame{3}}, "3"},
        {"shut and open with the sender active",
         {Shut{false}, PushStatus{true}, PushFrame{1}, Shut{true}, PushFrame{2}, Shut{false}, PushFrame{3}},
         "+1-+3"},
        {"two shuts send two statuses", {Shut{false}, PushStatus{true}, Shut{true}, Shut{true}}, "+--"},
        {"a status seen while shut takes effect on opening", {PushStatus{true}, Shut{false}, PushFrame{4}}, "+4"},
        {"the sender stopped while shut: opening sends nothing", {PushStatus{true}, PushStatus{false}, Shut{false}}, ""},
    };
    for (const Case& row : cases)
        EXPECT_EQ(RunSteps(row.steps), row.seen) << row.name;
}

TEST(ShuttingPipe, LogsItsSwitchesAndTakesAnItemThatOnlyClaimsTheSenderStatusKindForMedia)
{
    rdtest::LogCapture log;
    auto pool = rdtest::media::ManualPool();
    auto pipe = ShuttingPipe::Create(pool);
    auto filter = std::make_shared<RecordingFilter>();
    pipe->SetOutput(filter);
    const auto port = pipe->CreateInputPort();
    pipe->SetShut(false);
    port->Push(SenderStatus(true));
    const DataPtr impostor = std::make_shared<rdtest::media::TestFrame>(0, 5, DataKind::SenderStatus);
    port->Push(impostor);
    pipe->SetShut(true);
    RunHandlers(pool);
    const auto items = filter->Items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1].get(), impostor.get());
    EXPECT_FALSE(static_cast<const ControlDataSenderStatus&>(*items[2]).GetStatus());
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "VoIP: ShuttingPipe set to 0"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "VoIP: ShuttingPipe set to 1"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "VoIP: Shutting Pipe change sender status to 1 while is shut = 0"), 1);
}

} // namespace
