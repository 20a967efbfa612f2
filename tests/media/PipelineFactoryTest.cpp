#include "media/pipeline/AsyncPipe.h"
#include "media/pipeline/Clock.h"
#include "media/pipeline/PipelineFactory.h"
#include "media/pipeline/SynchronousPipe.h"
#include "media/pipeline/ThreadPool.h"

#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <memory>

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

} // namespace
