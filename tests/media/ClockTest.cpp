#include "media/pipeline/Clock.h"
#include "media/pipeline/PipelineFactory.h"
#include "media/pipeline/ThreadPool.h"

#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace {

using MultimediaPipeline::Clock;
using MultimediaPipeline::PipelineFactory;
using MultimediaPipeline::ThreadPool;
using Tick = std::pair<uint32_t, bool>;

// The ticks one receiver heard, from any thread.
struct Heard {
    void operator()(uint32_t number, bool reset)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ticks.emplace_back(number, reset);
    }
    std::vector<Tick> Ticks()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return ticks;
    }
    size_t Count() { return Ticks().size(); }

    std::mutex mutex;
    std::vector<Tick> ticks;
};

TEST(ClockTest, ASynchronousClockNumbersOrdinaryAndResetTicksAlike)
{
    const PipelineFactory factory(nullptr, true);
    const std::shared_ptr<Clock> clock = factory.CreateClock();
    EXPECT_EQ(clock->GetMode(), Clock::kSynchronous);
    Heard first;
    Heard second;
    std::vector<int> order;
    clock->Connect([&](uint32_t number, bool reset) { first(number, reset); order.push_back(1); });
    clock->Connect([&](uint32_t number, bool reset) { second(number, reset); order.push_back(2); });

    EXPECT_EQ(clock->Tick(3), 3u);
    clock->Reset();
    const std::vector<Tick> expected = {{0, false}, {1, false}, {2, false}, {3, true}};
    EXPECT_EQ(first.Ticks(), expected);
    EXPECT_EQ(second.Ticks(), expected);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 1, 2, 1, 2, 1, 2}));
    EXPECT_EQ(clock->GetTickCount(), 4u);

    EXPECT_EQ(clock->Tick(0), 4u);
    EXPECT_EQ(first.Count(), 4u);
}

TEST(ClockTest, AnAbsurdTickCountIsRefusedWithALine)
{
    rdtest::LogCapture log;
    const PipelineFactory factory(nullptr, true);
    const std::shared_ptr<Clock> clock = factory.CreateClock();
    Heard heard;
    clock->Connect(std::ref(heard));

    EXPECT_EQ(clock->Tick(1u << 31), 0u);
    EXPECT_EQ(heard.Count(), 0u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "VoIP: Clock refused a tick count of 2147483648"), 1);
    EXPECT_EQ(clock->Tick(Clock::kMaxTicksPerCall), Clock::kMaxTicksPerCall);
    EXPECT_EQ(heard.Count(), Clock::kMaxTicksPerCall);
}

TEST(ClockTest, AReceiverWhoseOwnerIsGoneIsNotCalled)
{
    const PipelineFactory factory(nullptr, true);
    const std::shared_ptr<Clock> clock = factory.CreateClock();
    auto owner = std::make_shared<Heard>();
    Heard* heard = owner.get();
    clock->Connect(Clock::Receiver([heard](uint32_t n, bool r) { (*heard)(n, r); }).track_foreign(owner));
    clock->Tick(1);
    EXPECT_EQ(heard->Count(), 1u);
    owner.reset();
    // The receiver would touch freed memory if it ran (AddressSanitizer).
    EXPECT_EQ(clock->Tick(2), 3u);
}

TEST(ClockTest, AThrowingReceiverEndsTheTickWithoutCountingIt)
{
    const PipelineFactory factory(nullptr, true);
    const std::shared_ptr<Clock> clock = factory.CreateClock();
    Heard after;
    clock->Connect([](uint32_t number, bool) {
        if (number == 1)
            throw std::runtime_error("receiver failed");
    });
    clock->Connect(std::ref(after));
    EXPECT_THROW(clock->Tick(3), std::runtime_error);
    EXPECT_EQ(after.Ticks(), (std::vector<Tick>{{0, false}}));
    EXPECT_EQ(clock->GetTickCount(), 1u);
}

class PostedClockTest : public ::testing::Test {
protected:
    std::shared_ptr<ThreadPool> pool = ThreadPool::Create(4, L"ClockTest: ");
    PipelineFactory factory{pool, false};
};

TEST_F(PostedClockTest, TickReturnsBeforeAnyReceiverRuns)
{
    const std::shared_ptr<Clock> clock = factory.CreateClock();
    EXPECT_EQ(clock->GetMode(), Clock::kPosted);
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    Heard heard;
    clock->Connect([&](uint32_t number, bool reset) {
        std::unique_lock<std::mutex> lock(mutex);
        released.wait(lock, [&] { return open; });
        heard(number, reset);
    });

    EXPECT_EQ(clock->Tick(2), 0u);
    clock->Reset();
    EXPECT_EQ(heard.Count(), 0u);
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
    }
    released.notify_all();
    ASSERT_TRUE(rdtest::Eventually([&] { return heard.Count() == 3; }));
    EXPECT_EQ(heard.Ticks(), (std::vector<Tick>{{0, false}, {1, false}, {2, true}}));
}

TEST_F(PostedClockTest, TicksFromTwoThreadsAreDeliveredOneAfterTheOther)
{
    const std::shared_ptr<Clock> clock = factory.CreateClock();
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    Heard heard;
    clock->Connect([&](uint32_t number, bool reset) {
        if (inside.fetch_add(1) != 0)
            overlapped = true;
        heard(number, reset);
        inside.fetch_sub(1);
    });
    constexpr int kCalls = 500;
    auto ticker = [&] {
        for (int i = 0; i < kCalls; ++i)
            clock->Tick(2);
    };
    std::thread one(ticker);
    std::thread two(ticker);
    one.join();
    two.join();
    ASSERT_TRUE(rdtest::Eventually([&] { return heard.Count() == 4 * kCalls; }));
    EXPECT_FALSE(overlapped);
    const std::vector<Tick> ticks = heard.Ticks();
    for (uint32_t i = 0; i < ticks.size(); ++i)
        ASSERT_EQ(ticks[i], Tick(i, false));
}

TEST(ClockWithoutPoolTest, APostedClockWithoutAPoolNeverCallsItsReceivers)
{
    const PipelineFactory factory(nullptr, false);
    const std::shared_ptr<Clock> clock = factory.CreateClock();
    EXPECT_EQ(clock->GetMode(), Clock::kPosted);
    EXPECT_EQ(clock->GetStrand(), nullptr);
    Heard heard;
    clock->Connect(std::ref(heard));
    clock->Tick(5);
    clock->Reset();
    EXPECT_EQ(heard.Count(), 0u);
    EXPECT_EQ(clock->GetTickCount(), 0u);
}

} // namespace
