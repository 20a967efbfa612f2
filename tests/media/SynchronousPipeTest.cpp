#include "PipelineTestItems.h"

#include "media/pipeline/SynchronousPipe.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace MultimediaPipeline;
using rdtest::media::Frame;
using rdtest::media::RecordingFilter;

TEST(SynchronousPipe, RunsTheOutputOnThePushingThreadBeforePushReturns)
{
    auto pipe = SynchronousPipe::Create();
    auto filter = std::make_shared<RecordingFilter>();
    pipe->SetOutput(filter);
    const auto first = pipe->CreateInputPort();
    const auto second = pipe->CreateInputPort();

    first->Push(Frame(1, 1));
    ASSERT_EQ(filter->Count(), 1u);
    second->Push(Frame(1, 2));
    ASSERT_EQ(filter->Count(), 2u);
    EXPECT_EQ(rdtest::media::CountOf(filter->Items()[0]), 1);
    EXPECT_EQ(rdtest::media::CountOf(filter->Items()[1]), 2);
    for (const auto& thread : filter->Threads())
        EXPECT_EQ(thread, std::this_thread::get_id());
}

TEST(SynchronousPipe, PassesAnItemOfAnyKindUnchangedAndLetsTheFiltersExceptionReachThePusher)
{
    auto pipe = SynchronousPipe::Create();
    auto filter = std::make_shared<RecordingFilter>();
    pipe->SetOutput(filter);
    const auto port = pipe->CreateInputPort();
    const DataPtr odd = std::make_shared<rdtest::media::TestFrame>(0, 0, 12345);
    port->Push(odd);
    ASSERT_EQ(filter->Count(), 1u);
    EXPECT_EQ(filter->Items()[0].get(), odd.get());

    filter->onItem = [](const DataPtr&) { throw std::runtime_error("filter failed"); };
    EXPECT_THROW(port->Push(Frame(0, 1)), std::runtime_error);
}

TEST(SynchronousPipe, APortKeepsItsPipeAliveAndAnUnownedPipeMakesNoPort)
{
    auto filter = std::make_shared<RecordingFilter>();
    std::shared_ptr<PipeInputPort> port;
    std::weak_ptr<SynchronousPipe> weakPipe;
    {
        auto pipe = SynchronousPipe::Create();
        pipe->SetOutput(filter);
        port = pipe->CreateInputPort();
        weakPipe = pipe;
    }
    EXPECT_FALSE(weakPipe.expired());
    port->Push(Frame(0, 0));
    EXPECT_EQ(filter->Count(), 1u);
    port.reset();
    EXPECT_TRUE(weakPipe.expired());

    SynchronousPipe unowned;
    EXPECT_THROW(unowned.CreateInputPort(), std::bad_weak_ptr);
    EXPECT_THROW(PipeInputPort(nullptr).Push(Frame(0, 0)), std::bad_function_call);
}

TEST(SynchronousPipe, DropsAnItemPushedBeforeItHasAnOutput)
{
    auto pipe = SynchronousPipe::Create();
    EXPECT_NO_THROW(pipe->CreateInputPort()->Push(Frame(0, 0)));
}

} // namespace
