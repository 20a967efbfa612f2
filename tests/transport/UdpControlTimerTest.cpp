#include "transport/UdpControlTimer.h"

#include "ipc/CStrand.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The timers on a service with one worker, driven by the manual clock; the test arms and cancels
// on the strand, as the loss control does.
class UdpControlTimerTest : public testing::Test {
protected:
    UdpControlTimerTest() : m_Guard(m_Service.get_executor()), m_Worker([this] { m_Service.run(); }) {}
    ~UdpControlTimerTest() override
    {
        OnStrand([this] { timers.clear(); });
        m_Guard.reset();
        m_Worker.join();
    }

    void OnStrand(std::function<void()> work)
    {
        std::promise<void> done;
        m_Strand.Post([&] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }
    // Every timer due by now has run its expiry on the strand.
    void Settle()
    {
        rdtest::RunDueTimers(m_Service);
        OnStrand([] {});
    }
    rdasiolib::IUdpControlTimer::Expiry Count(std::atomic<int>& runs)
    {
        return [this, &runs] {
            EXPECT_TRUE(m_Strand.RunningInThisThread());
            ++runs;
        };
    }

    rdplatform::ScopedManualClock clock;
    boost::asio::io_context m_Service;
    rdhelper::CStrand m_Strand{m_Service};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_Guard;
    std::thread m_Worker;
    std::vector<std::unique_ptr<rdasiolib::IUdpControlTimer>> timers;
};

} // namespace

TEST_F(UdpControlTimerTest, AnExpiryRunsOnceOnTheStrandAtItsDeadline)
{
    std::atomic<int> runs{0};
    OnStrand([&] {
        timers.push_back(rdasiolib::MakeStrandTimerFactory(&m_Strand)());
        timers[0]->Arm(150ms, Count(runs));
    });
    rdplatform::MonotonicClock::AdvanceManual(149);
    Settle();
    EXPECT_EQ(runs, 0);
    rdplatform::MonotonicClock::AdvanceManual(1);
    Settle();
    EXPECT_EQ(runs, 1);
    rdplatform::MonotonicClock::AdvanceManual(1000);
    Settle();
    EXPECT_EQ(runs, 1);
}

TEST_F(UdpControlTimerTest, ArmingAnewOrCancellingDropsThePendingExpiry)
{
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    std::atomic<int> cancelled{0};
    OnStrand([&] {
        const rdasiolib::UdpControlTimerFactory factory = rdasiolib::MakeStrandTimerFactory(&m_Strand);
        timers.push_back(factory());
        timers.push_back(factory());
        timers[0]->Arm(100ms, Count(first));
        timers[0]->Arm(300ms, Count(second));
        timers[1]->Arm(100ms, Count(cancelled));
        timers[1]->Cancel();
    });
    rdplatform::MonotonicClock::AdvanceManual(300);
    Settle();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(cancelled, 0);

    // A timer that goes with its expiry pending never runs it.
    std::atomic<int> gone{0};
    OnStrand([&] {
        timers[1]->Arm(100ms, Count(gone));
        timers[1].reset();
    });
    rdplatform::MonotonicClock::AdvanceManual(100);
    Settle();
    EXPECT_EQ(gone, 0);
}
