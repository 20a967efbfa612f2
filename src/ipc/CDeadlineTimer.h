// A one-shot timer on an I/O service whose deadline is read on the monotonic clock, so that a
// test's manual clock drives it like every other reading of time. Time-outs and delayed calls of
// the back end use it; boost.asio stays in the .cpp.
#pragma once

#include "platform/MonotonicClock.h"

#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace rdhelper {

class CDeadlineTimer {
public:
    using Clock = rdplatform::MonotonicClock;
    using WaitHandler = std::function<void(const boost::system::error_code&)>;

    // While a manual clock is installed the worker looks at it at least this often, so that a
    // test that advances it sees the timer complete without a real wait of the full time.
    static constexpr std::chrono::milliseconds kManualClockPoll{5};

    explicit CDeadlineTimer(boost::asio::io_context& service);
    // A pending wait completes with "operation aborted".
    ~CDeadlineTimer();
    CDeadlineTimer(const CDeadlineTimer&) = delete;
    CDeadlineTimer& operator=(const CDeadlineTimer&) = delete;

    // Setting the deadline cancels pending waits; both return how many were cancelled.
    std::size_t ExpiresAfter(Clock::duration duration);
    std::size_t ExpiresAt(Clock::time_point deadline);
    Clock::time_point Expiry() const;

    // The handler runs once on the service's worker thread: with no error at the deadline, with
    // "operation aborted" when the wait is cancelled first.
    void AsyncWait(WaitHandler handler);
    std::size_t Cancel();

    boost::asio::io_context& GetIOService() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace rdhelper
