#include "crypto/AsyncMessagingErrorCategory.h"
#include "crypto/SecureNetwork.h"

#include "ipc/CIOService.h"
#include "support/DueTimers.h"
#include "support/StubSecureNetwork.h"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>
#include <vector>

namespace {

using rdencrypt::SecureNetwork;

class SecureNetworkDelayedCallTest : public testing::Test {
protected:
    ~SecureNetworkDelayedCallTest() override
    {
        // Whatever a test left pending runs now, while its counters still exist.
        SecureNetwork::ShutdownDelayedCalls();
        rdtest::DrainService(Service());
        SecureNetwork::ResetShutdownForTesting();
    }

    static boost::asio::io_context& Service() { return *rdhelper::CIOService::GetIOService(); }
    void Advance(uint64_t milliseconds)
    {
        clock.Advance(milliseconds);
        rdtest::RunDueTimers(Service());
    }
    std::atomic<int>& Call(uint32_t seconds)
    {
        std::atomic<int>& count = counts.emplace_back(0);
        SecureNetwork::ScheduleDelayedCall(seconds, [&count] { ++count; });
        return count;
    }

    rdplatform::ScopedManualClock clock;
    std::deque<std::atomic<int>> counts;
};

TEST_F(SecureNetworkDelayedCallTest, RunsOnceWhenItsTimeHasCome)
{
    std::atomic<int>& later = Call(5);
    std::atomic<int>& now = Call(0);
    rdtest::RunDueTimers(Service());
    EXPECT_EQ(now, 1);
    EXPECT_EQ(later, 0);
    Advance(4999);
    EXPECT_EQ(later, 0);
    Advance(1);
    EXPECT_EQ(later, 1);
    Advance(60000);
    EXPECT_EQ(later, 1);
    EXPECT_EQ(now, 1);
}

TEST_F(SecureNetworkDelayedCallTest, RunsOnTheIOServiceThreadThroughTheFront)
{
    std::thread::id ranOn, worker;
    rdtest::StubSecureNetwork front;
    front.CallDelayed(0, [&] { ranOn = std::this_thread::get_id(); });
    // Ignored: nothing to run, nothing to crash on later.
    front.CallDelayed(0, {});
    boost::asio::post(Service(), [&] { worker = std::this_thread::get_id(); });
    rdtest::RunDueTimers(Service());
    EXPECT_EQ(ranOn, worker);
    EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST_F(SecureNetworkDelayedCallTest, ShutdownRunsPendingCallsOnceAndLaterCallsPromptly)
{
    std::vector<std::atomic<int>*> pending = {&Call(10), &Call(20), &Call(3600)};
    EXPECT_FALSE(SecureNetwork::IsShutDown());
    SecureNetwork::ShutdownDelayedCalls();
    EXPECT_TRUE(SecureNetwork::IsShutDown());
    rdtest::DrainService(Service());
    for (std::atomic<int>* count : pending)
        EXPECT_EQ(*count, 1);

    Advance(4000000);
    for (std::atomic<int>* count : pending)
        EXPECT_EQ(*count, 1);

    std::atomic<int>& after = Call(3600);
    rdtest::DrainService(Service());
    EXPECT_EQ(after, 1);
}

// Calls from several threads race the shut-down: those before it are dropped and run then, those
// after it run at once; none is lost and none runs twice.
TEST_F(SecureNetworkDelayedCallTest, CallsRacingTheShutdownRunOnceEach)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 100;
    std::vector<std::atomic<int>> runs(kThreads * kPerThread);
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++started;
            for (int i = 0; i < kPerThread; ++i) {
                std::atomic<int>& count = runs[t * kPerThread + i];
                SecureNetwork::ScheduleDelayedCall(3600, [&count] { ++count; });
            }
        });
    }
    while (started < kThreads)
        std::this_thread::yield();
    SecureNetwork::ShutdownDelayedCalls();
    for (auto& thread : threads)
        thread.join();
    rdtest::DrainService(Service());
    Advance(4000000);
    for (const auto& count : runs)
        ASSERT_EQ(count.load(), 1);
}

TEST(AsyncMessagingErrorCategoryTest, NameAndTexts)
{
    using namespace rdencrypt::AsyncMessagingImplementation;
    EXPECT_STREQ(GetErrorCategory().name(), "AsyncMessaging");
    const std::pair<int, const char*> table[] = {
        {0, "unknown error"}, {1, "WrongData"}, {2, "Invalid parameters"}, {3, "unknown error"}, {-1, "unknown error"},
    };
    for (const auto& [value, text] : table)
        EXPECT_EQ(MakeErrorCode(value).message(), text) << value;
    EXPECT_EQ(&MakeErrorCode(1).category(), &GetErrorCategory());
}

} // namespace
