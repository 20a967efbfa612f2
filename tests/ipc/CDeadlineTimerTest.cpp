#include "ipc/CDeadlineTimer.h"

#include "support/DueTimers.h"

#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <thread>
#include <vector>

namespace {

using rdhelper::CDeadlineTimer;
using namespace std::chrono_literals;

// A service with one worker, like the process-wide one.
class DeadlineTimerTest : public testing::Test {
protected:
    DeadlineTimerTest() : m_guard(m_service.get_executor()), m_worker([this] { m_service.run(); }) {}
    ~DeadlineTimerTest() override
    {
        m_guard.reset();
        m_worker.join();
    }

    // Records how each wait ended: -1 pending, 0 expired, 1 aborted, 2 other.
    struct Outcome {
        std::atomic<int> value{-1};
        CDeadlineTimer::WaitHandler Handler()
        {
            return [this](const boost::system::error_code& ec) {
                value = !ec ? 0 : ec == boost::asio::error::operation_aborted ? 1 : 2;
            };
        }
    };

    // Handlers of waits aborted at the end of a test run while the worker is joined.
    Outcome& NewOutcome() { return m_outcomes.emplace_back(); }

    std::deque<Outcome> m_outcomes;
    boost::asio::io_context m_service;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_guard;
    std::thread m_worker;
};

TEST_F(DeadlineTimerTest, ManualClockDecidesWhenItExpires)
{
    rdplatform::ScopedManualClock clock;
    Outcome& outcome = NewOutcome();
    CDeadlineTimer timer(m_service);
    timer.ExpiresAfter(300s);
    timer.AsyncWait(outcome.Handler());

    clock.Advance(299999);
    rdtest::RunDueTimers(m_service);
    EXPECT_EQ(outcome.value, -1);

    clock.Advance(1);
    rdtest::RunDueTimers(m_service);
    EXPECT_EQ(outcome.value, 0);
}

TEST_F(DeadlineTimerTest, WorkerNoticesAnAdvanceWithoutBeingPoked)
{
    rdplatform::ScopedManualClock clock;
    std::promise<void> expired;
    CDeadlineTimer timer(m_service);
    timer.ExpiresAfter(3600s);
    timer.AsyncWait([&](const boost::system::error_code& ec) {
        if (!ec)
            expired.set_value();
    });
    clock.Advance(3600000);
    EXPECT_EQ(expired.get_future().wait_for(30s), std::future_status::ready);
}

TEST_F(DeadlineTimerTest, CancelResetAndDestructionAbortTheWait)
{
    rdplatform::ScopedManualClock clock;
    Outcome& cancelled = NewOutcome();
    Outcome& reset = NewOutcome();
    Outcome& destroyed = NewOutcome();
    Outcome& rearmed = NewOutcome();
    CDeadlineTimer timer(m_service);
    timer.ExpiresAfter(10s);
    timer.AsyncWait(cancelled.Handler());
    EXPECT_EQ(timer.Cancel(), 1u);

    timer.AsyncWait(reset.Handler());
    EXPECT_EQ(timer.ExpiresAfter(20s), 1u);
    EXPECT_EQ(timer.Expiry(), CDeadlineTimer::Clock::now() + 20s);
    timer.AsyncWait(rearmed.Handler());
    {
        CDeadlineTimer other(m_service);
        other.ExpiresAfter(10s);
        other.AsyncWait(destroyed.Handler());
    }
    clock.Advance(20000);
    rdtest::RunDueTimers(m_service);
    EXPECT_EQ(cancelled.value, 1);
    EXPECT_EQ(reset.value, 1);
    EXPECT_EQ(destroyed.value, 1);
    EXPECT_EQ(rearmed.value, 0);
}

TEST_F(DeadlineTimerTest, TimersDueTogetherAllRunBeforeTheProbeReturns)
{
    rdplatform::ScopedManualClock clock;
    std::vector<std::unique_ptr<CDeadlineTimer>> timers;
    for (size_t i = 0; i < 50; ++i) {
        timers.push_back(std::make_unique<CDeadlineTimer>(m_service));
        timers.back()->ExpiresAfter(std::chrono::milliseconds(i * 10));
        timers.back()->AsyncWait(NewOutcome().Handler());
    }
    clock.Advance(245);
    rdtest::RunDueTimers(m_service);
    for (size_t i = 0; i < m_outcomes.size(); ++i)
        EXPECT_EQ(m_outcomes[i].value, i <= 24 ? 0 : -1) << i;
}

} // namespace
