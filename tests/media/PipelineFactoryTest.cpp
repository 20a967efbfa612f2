#include "media/audio/AudioFramePCMInt16.h"
#include "media/pipeline/AsyncPipe.h"
#include "media/pipeline/Clock.h"
#include "media/pipeline/PCMAudioDataReframeFilter.h"
#include "media/pipeline/PipelineFactory.h"
#include "media/pipeline/SynchronousPipe.h"
#include "media/pipeline/TapFilter.h"
#include "media/pipeline/ThreadPool.h"

#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace MultimediaPipeline;

bool IsAsynchronousPipe(const std::shared_ptr<IPipe>& pipe)
{
    return std::dynamic_pointer_cast<AsynchronousPipe>(pipe) != nullptr;
}
bool IsSynchronousPipe(const std::shared_ptr<IPipe>& pipe)
{
    return std::dynamic_pointer_cast<SynchronousPipe>(pipe) != nullptr;
}

TEST(PipelineFactoryTest, TheModeDecidesGeneralPipesAndClocksAndIsLoggedOnce)
{
    rdtest::LogCapture log;
    const std::shared_ptr<ThreadPool> pool = ThreadPool::Create(2, L"FactoryTest: ");
    {
        const PipelineFactory factory(pool, false);
        EXPECT_TRUE(factory.IsAsynchronous());
        EXPECT_TRUE(IsAsynchronousPipe(factory.CreatePipe()));
        EXPECT_TRUE(IsSynchronousPipe(factory.CreateSynchronousPipe()));
        EXPECT_EQ(factory.CreateClock()->GetMode(), Clock::kPosted);
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "VoIP: using pipeline factory async = 1"), 1);
    {
        const PipelineFactory factory(pool, true);
        EXPECT_FALSE(factory.IsAsynchronous());
        EXPECT_TRUE(IsSynchronousPipe(factory.CreatePipe()));
        EXPECT_TRUE(IsSynchronousPipe(factory.CreateSynchronousPipe()));
        EXPECT_TRUE(IsAsynchronousPipe(factory.CreateAsynchronousPipe()));
        EXPECT_EQ(factory.CreateClock()->GetMode(), Clock::kSynchronous);
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "VoIP: using pipeline factory async = 0"), 1);
}

TEST(PipelineFactoryTest, EveryClockHasAStrandOfItsOwn)
{
    const PipelineFactory factory(ThreadPool::Create(1, L"FactoryTest: "), false);
    const std::shared_ptr<Clock> one = factory.CreateClock();
    const std::shared_ptr<Clock> two = factory.CreateClock();
    ASSERT_NE(one->GetStrand(), nullptr);
    ASSERT_NE(two->GetStrand(), nullptr);
    EXPECT_NE(one->GetStrand(), two->GetStrand());
    EXPECT_FALSE(one->GetStrand()->running_in_this_thread());

    const PipelineFactory withoutPool(nullptr, true);
    EXPECT_EQ(withoutPool.CreateStrand(), nullptr);
}

// Collects what reaches the end of a chain.
struct EndFilter : ISinkFilter {
    void Process(const DataPtr& item) override { items.push_back(item); }
    void Reset() override {}
    std::vector<DataPtr> items;
};

TEST(PipelineFactoryTest, ASynchronousSectionRunsItsGraphAndClocksOnTheCallersThread)
{
    const PipelineFactory factory(nullptr, true);
    rdmultimedia::DataTypeAudioFramePCM type;
    type.SetSamplesPerFrameAndSampleRate(320, 16000);
    type.SetBytesPerSample(2);

    // pipe -> reframe -> pipe -> tap -> pipe -> end, the reframe paced by the end's clock.
    const std::shared_ptr<IPipe> first = factory.CreatePipe();
    const auto reframe = PCMAudioDataReframeFilter::Create(type, type, factory);
    const std::shared_ptr<IPipe> second = factory.CreatePipe();
    const auto tap = std::make_shared<TapFilter>();
    const std::shared_ptr<IPipe> third = factory.CreatePipe();
    const auto end = std::make_shared<EndFilter>();
    first->SetOutput(reframe);
    reframe->SetOutput(second->CreateInputPort());
    second->SetOutput(tap);
    tap->SetOutput(third->CreateInputPort());
    third->SetOutput(end);
    const std::shared_ptr<Clock> playback = factory.CreateClock();
    reframe->ConnectClock(playback);
    std::vector<std::thread::id> tickThreads;
    reframe->GetClock()->Connect([&](uint32_t, bool) { tickThreads.push_back(std::this_thread::get_id()); });
    std::vector<DataPtr> tapped;
    tap->Connect([&](const DataPtr& copy) { tapped.push_back(copy); });

    const std::shared_ptr<PipeInputPort> input = first->CreateInputPort();
    for (int i = 0; i < 3; ++i)
        input->Push(std::make_shared<rdmultimedia::AudioFramePCMInt16>(type));
    EXPECT_EQ(end->items.size(), 2u);
    EXPECT_EQ(tapped.size(), 2u);
    playback->Tick(2);
    EXPECT_EQ(tickThreads, (std::vector<std::thread::id>(2, std::this_thread::get_id())));
}

} // namespace
