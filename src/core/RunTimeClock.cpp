#include "core/RunTimeClock.h"

#include "core/PlatformWrappers.h"

#include <atomic>

namespace rdhelper {

namespace {

std::atomic<uint32_t> g_startTime{0};

} // namespace

uint64_t GetMonotonicSeconds()
{
    return GetMonotonicMilliseconds() / 1000;
}

void RecordStartTime()
{
    g_startTime = static_cast<uint32_t>(GetMonotonicSeconds());
}

uint32_t GetStartTime()
{
    return g_startTime;
}

} // namespace rdhelper
