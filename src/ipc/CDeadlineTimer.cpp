#include "ipc/CDeadlineTimer.h"

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>

namespace rdhelper {

namespace {

using Clock = CDeadlineTimer::Clock;

// The reactor sleeps for what these return; a manual clock only moves when a test advances it,
// so the sleep is kept short while one is installed.
struct MonotonicWaitTraits {
    static Clock::duration to_wait_duration(const Clock::duration& wait)
    {
        if (Clock::IsManual())
            return std::min<Clock::duration>(wait, CDeadlineTimer::kManualClockPoll);
        return wait;
    }

    static Clock::duration to_wait_duration(const Clock::time_point& deadline)
    {
        const Clock::time_point now = Clock::now();
        if (deadline <= now)
            return Clock::duration::zero();
        if (deadline - now > Clock::duration::max() / 2)
            return to_wait_duration(Clock::duration::max() / 2);
        return to_wait_duration(deadline - now);
    }
};

using Timer = boost::asio::basic_waitable_timer<Clock, MonotonicWaitTraits>;

} // namespace

struct CDeadlineTimer::Impl {
    explicit Impl(boost::asio::io_context& ioService) : service(ioService), timer(ioService) {}

    boost::asio::io_context& service;
    Timer timer;
};

CDeadlineTimer::CDeadlineTimer(boost::asio::io_context& service) : m_impl(std::make_unique<Impl>(service)) {}

CDeadlineTimer::~CDeadlineTimer() = default;

std::size_t CDeadlineTimer::ExpiresAfter(Clock::duration duration) { return m_impl->timer.expires_after(duration); }

std::size_t CDeadlineTimer::ExpiresAt(Clock::time_point deadline) { return m_impl->timer.expires_at(deadline); }

CDeadlineTimer::Clock::time_point CDeadlineTimer::Expiry() const { return m_impl->timer.expiry(); }

void CDeadlineTimer::AsyncWait(WaitHandler handler)
{
    m_impl->timer.async_wait([handler = std::move(handler)](const boost::system::error_code& result) {
        if (handler)
            handler(result);
    });
}

std::size_t CDeadlineTimer::Cancel() { return m_impl->timer.cancel(); }

boost::asio::io_context& CDeadlineTimer::GetIOService() const { return m_impl->service; }

} // namespace rdhelper
