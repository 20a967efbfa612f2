/*
 * Answers each elapsed-time query with a fresh reading of the platform's monotonic clock.
 */
#include "session/DurationClock.h"

#include "platform/MonotonicClock.h"

namespace rdclientbase {

uint64_t DurationClock::GetElapsedMilliseconds() const
{
    return rdplatform::MonotonicClock::NowMilliseconds();
}

} // namespace rdclientbase
