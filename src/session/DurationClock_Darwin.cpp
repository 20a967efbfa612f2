/*
 * Reads the platform's monotonic millisecond counter on each call and keeps no state.
 */
#include "session/DurationClock_Darwin.h"

#include "platform/MonotonicClock.h"

namespace rdclientbase {

uint64_t DurationClock_Darwin::GetElapsedMilliseconds() const
{
    return rdplatform::MonotonicClock::NowMilliseconds();
}

} // namespace rdclientbase
