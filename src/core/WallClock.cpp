#include "core/WallClock.h"

#include <sys/time.h>

namespace rdhelper {

int64_t GetTimeOfDayMicroseconds()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    return int64_t(now.tv_sec) * 1000000 + now.tv_usec;
}

} // namespace rdhelper
