// The wall-clock time in microseconds since 1970, for time stamps that travel or are stored.
// Intervals and time-outs use the monotonic clock (core/PlatformWrappers.h) instead.
#pragma once

#include <cstdint>

namespace rdhelper {

int64_t GetTimeOfDayMicroseconds();

} // namespace rdhelper
