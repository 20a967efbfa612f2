// A time-out that every event moves later, on a timer that may also serve other waits. Re-arming
// the timer for each event would cost a cancelled wait and its completion every time; instead a
// pending wait that ends no later stays and, when it comes early, waits again for the rest.
#pragma once

#include "ipc/CDeadlineTimer.h"

#include <cstdint>

namespace rdhelper {

class MovingDeadline {
public:
    using Clock = CDeadlineTimer::Clock;
    enum class Outcome { Stale, WaitAgain, Expired };

    explicit MovingDeadline(CDeadlineTimer& timer) : m_Timer(timer) {}

    // Moves the deadline. True when the timer must be armed for it: no wait of ours is pending, the
    // timer was set for something else since, or the pending wait ends after the new deadline.
    bool MoveTo(Clock::time_point deadline)
    {
        m_Deadline = deadline;
        return !(m_Armed && m_Timer.Expiry() == m_ArmedExpiry && m_ArmedExpiry <= deadline);
    }
    // Sets the timer to the deadline; the caller starts the wait, whose completion goes to
    // Completed with the number returned.
    uint64_t Arm()
    {
        m_Timer.ExpiresAt(m_Deadline);
        m_ArmedExpiry = m_Deadline;
        m_Armed = true;
        return ++m_Wait;
    }
    // The pending wait's completion, if one comes, is ignored.
    void Disarm()
    {
        ++m_Wait;
        m_Armed = false;
    }
    Outcome Completed(uint64_t wait, const boost::system::error_code& error)
    {
        if (wait != m_Wait)
            return Outcome::Stale;
        m_Armed = false;
        if (!error && Clock::now() < m_Deadline)
            return Outcome::WaitAgain;
        return Outcome::Expired;
    }

private:
    CDeadlineTimer& m_Timer;
    Clock::time_point m_Deadline{};
    Clock::time_point m_ArmedExpiry{};
    uint64_t m_Wait = 0;
    bool m_Armed = false;
};

} // namespace rdhelper
