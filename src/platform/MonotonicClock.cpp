#include "platform/MonotonicClock.h"

#include <atomic>
#include <ctime>

namespace rdplatform {

namespace {
std::atomic<bool> g_manual{false};
std::atomic<uint64_t> g_manualNow{0};
} // namespace

uint64_t MonotonicClock::SystemMilliseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint64_t MonotonicClock::NowMilliseconds()
{
    if (g_manual.load(std::memory_order_acquire))
        return g_manualNow.load(std::memory_order_acquire);
    return SystemMilliseconds();
}

uint64_t MonotonicClock::NowMicroseconds()
{
    if (g_manual.load(std::memory_order_acquire))
        return g_manualNow.load(std::memory_order_acquire) * 1000u;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

void MonotonicClock::InstallManual(uint64_t startMilliseconds)
{
    g_manualNow.store(startMilliseconds, std::memory_order_release);
    g_manual.store(true, std::memory_order_release);
}

void MonotonicClock::AdvanceManual(uint64_t milliseconds)
{
    g_manualNow.fetch_add(milliseconds, std::memory_order_acq_rel);
}

void MonotonicClock::RemoveManual()
{
    g_manual.store(false, std::memory_order_release);
}

bool MonotonicClock::IsManual()
{
    return g_manual.load(std::memory_order_acquire);
}

} // namespace rdplatform
