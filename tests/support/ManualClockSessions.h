// What the tests of a session's data layer share: the monotonic clock in the test's hand, the
// timers of the I/O service run as it moves, and the process's register of session records.
#pragma once

#include "ipc/CIOService.h"
#include "network/RDSessionInformationManager.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"

#include <cstdint>

namespace rdtest {

class ManualClockSessions {
protected:
    // Moves the clock on and runs the timers that are due by then.
    void Elapse(uint64_t milliseconds)
    {
        clock.Advance(milliseconds);
        RunDueTimers(*rdhelper::CIOService::GetIOService());
    }

    rdplatform::ScopedManualClock clock;
    rdnetwork::RDSessionInformationManager registry;
};

} // namespace rdtest
