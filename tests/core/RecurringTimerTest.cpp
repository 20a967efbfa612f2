#include "core/RecurringTimer.h"

#include "core/RunTimeClock.h"
#include "ipc/CIOService.h"
#include "support/DueTimers.h"
#include "support/FreshProcess.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace rdhelper;
using namespace std::chrono_literals;

namespace {

class RecurringTimerTest : public testing::Test {
protected:
    void TearDown() override
    {
        RecurringTimer::StopAll();
        rdtest::DrainService(Service());
        EXPECT_EQ(RecurringTimer::GetRegisteredCount(), 0u);
    }

    static boost::asio::io_context& Service() { return *CIOService::GetIOService(); }
    // Moves the manual clock and waits until every timer that became due has run.
    void Advance(uint64_t milliseconds)
    {
        clock.Advance(milliseconds);
        rdtest::RunDueTimers(Service());
    }

    rdplatform::ScopedManualClock clock;
    std::atomic<int> runs{0};
    RecurringTimer::Callback Count()
    {
        return [this] { ++runs; };
    }
};

} // namespace

TEST_F(RecurringTimerTest, RunsEveryIntervalOnceStarted)
{
    auto timer = RecurringTimer::Create(Count(), 1s, false);
    Advance(5000);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(RecurringTimer::GetRegisteredCount(), 0u);

    timer->Start();
    EXPECT_EQ(RecurringTimer::GetRegisteredCount(), 1u);
    Advance(999);
    EXPECT_EQ(runs, 0);
    Advance(1);
    EXPECT_EQ(runs, 1);
    Advance(1000);
    EXPECT_EQ(runs, 2);
    // Each run arms the next one interval after itself: a long pause runs the callback once.
    Advance(10000);
    EXPECT_EQ(runs, 3);
}

TEST_F(RecurringTimerTest, StartNowAndSubMillisecondInterval)
{
    auto timer = RecurringTimer::Create(Count(), 2500us, true);
    Advance(2);
    EXPECT_EQ(runs, 0);
    Advance(1);
    EXPECT_EQ(runs, 1);
}

TEST_F(RecurringTimerTest, TimerThatStopsItselfFiresOnceAndLeavesTheRegistry)
{
    std::weak_ptr<RecurringTimer> weak;
    {
        auto timer = RecurringTimer::Create(
            [this, &weak] {
                ++runs;
                weak.lock()->Stop();
            },
            100ms, false);
        weak = timer;
        timer->Start();
    }
    Advance(100);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(RecurringTimer::GetRegisteredCount(), 0u);
    // Nobody holds it any more: the registry let it go.
    EXPECT_TRUE(weak.expired());
    Advance(1000);
    EXPECT_EQ(runs, 1);
}

TEST_F(RecurringTimerTest, RegistryKeepsATimerWhoseCreatorLetGo)
{
    std::weak_ptr<RecurringTimer> weak = RecurringTimer::Create(Count(), 1s, true);
    Advance(1000);
    Advance(1000);
    EXPECT_EQ(runs, 2);
    ASSERT_FALSE(weak.expired());

    weak.lock()->Stop();
    rdtest::DrainService(Service());
    EXPECT_TRUE(weak.expired());
    Advance(1000);
    EXPECT_EQ(runs, 2);
}

TEST_F(RecurringTimerTest, StopAllStopsEveryTimer)
{
    RecurringTimer::StopAll();
    std::vector<std::shared_ptr<RecurringTimer>> timers;
    for (auto interval : {1s, 2s, 3s})
        timers.push_back(RecurringTimer::Create(Count(), interval, true));
    Advance(1000);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(RecurringTimer::GetRegisteredCount(), 3u);

    RecurringTimer::StopAll();
    rdtest::DrainService(Service());
    EXPECT_EQ(RecurringTimer::GetRegisteredCount(), 0u);
    for (const auto& timer : timers)
        EXPECT_TRUE(timer->IsStopped());
    Advance(10000);
    EXPECT_EQ(runs, 1);

    // A stopped timer is not started again.
    timers[0]->Start();
    EXPECT_EQ(RecurringTimer::GetRegisteredCount(), 0u);
}

TEST_F(RecurringTimerTest, CallbackMayStartTimersAndStopAll)
{
    std::shared_ptr<RecurringTimer> started;
    auto first = RecurringTimer::Create(
        [this, &started] {
            ++runs;
            if (!started)
                started = RecurringTimer::Create(Count(), 1s, true);
            else
                RecurringTimer::StopAll();
        },
        1s, true);
    Advance(1000);
    EXPECT_EQ(RecurringTimer::GetRegisteredCount(), 2u);
    // Both fire; whichever runs second meets the other stopped or about to be.
    Advance(1000);
    rdtest::DrainService(Service());
    EXPECT_GE(runs, 2);
    EXPECT_LE(runs, 3);
    EXPECT_TRUE(first->IsStopped());
    EXPECT_TRUE(started->IsStopped());
    EXPECT_EQ(RecurringTimer::GetRegisteredCount(), 0u);
}

// The registry holds a started timer past the I/O service's end: stopping, starting or dropping a
// timer then must not touch the freed service. In a child process, which destroys its service.
TEST(RecurringTimer, TimersOutliveTheIOService)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto running = RecurringTimer::Create([] {}, 10s, true);
            auto idle = RecurringTimer::Create([] {}, 10s, false);
            CIOService::SetStopWaitForTesting(1ms); // the pending wait keeps the worker busy
            CIOService::DestroyOnce();
            running->Stop();
            idle->Start();
            idle.reset();
            RecurringTimer::StopAll();
            running.reset();
            std::exit(RecurringTimer::GetRegisteredCount() == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// The start time is 0 until a process first records it: in a process of its own.
TEST(RunTimeClock, SecondsSinceTheLastRecording)
{
    rdtest::RunInFreshProcess([] {
        rdplatform::ScopedManualClock clock(1000999);
        EXPECT_EQ(GetStartTime(), 0u);
        EXPECT_EQ(GetMonotonicSeconds(), 1000u);
        RecordStartTime();
        EXPECT_EQ(GetStartTime(), 1000u);
        clock.Advance(2000);
        EXPECT_EQ(GetMonotonicSeconds() - GetStartTime(), 2u);
        RecordStartTime();
        EXPECT_EQ(GetMonotonicSeconds() - GetStartTime(), 0u);
        // Whole seconds of the clock, not of the time since the recording.
        clock.Advance(1);
        EXPECT_EQ(GetMonotonicSeconds() - GetStartTime(), 1u);
    });
}

TEST_F(RecurringTimerTest, OneShotRunsOnceAndLeavesTheRegistry)
{
    auto timer = RecurringTimer::Create(Count(), 10s, false, false, false);
    timer->Start();
    Advance(9999);
    EXPECT_EQ(runs, 0);
    Advance(1);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(timer->IsStopped());
    Advance(30000);
    EXPECT_EQ(runs, 1);
    rdtest::DrainService(Service());
    EXPECT_EQ(RecurringTimer::GetRegisteredCount(), 0u);
}

TEST_F(RecurringTimerTest, PeriodsFromThePreviousExpiryKeepTheirGrid)
{
    auto timer = RecurringTimer::Create(Count(), 1s, true, true, true);
    Advance(1500);
    EXPECT_EQ(runs, 1);
    // Due at 2000 ms, not 2500 ms as a timer counting from its re-arming would be.
    Advance(500);
    EXPECT_EQ(runs, 2);
}
