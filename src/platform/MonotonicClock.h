// The machine's monotonic clock in milliseconds, the one time base for intervals and time-outs.
// Tests replace it process-wide with a manual clock that they advance by hand. It also meets the
// std::chrono Clock requirements, so timers can be built on it.
#pragma once

#include <chrono>
#include <cstdint>

namespace rdplatform {

class MonotonicClock {
public:
    using rep = int64_t;
    using period = std::milli;
    using duration = std::chrono::duration<rep, period>;
    using time_point = std::chrono::time_point<MonotonicClock>;
    static constexpr bool is_steady = true;

    // The manual clock's reading while one is installed, else CLOCK_MONOTONIC.
    static uint64_t NowMilliseconds();
    static time_point now() { return time_point(duration(static_cast<rep>(NowMilliseconds()))); }

    // The same clock in microseconds, for timing short intervals; a manual clock gives its
    // milliseconds times 1000.
    static uint64_t NowMicroseconds();

    // CLOCK_MONOTONIC, whatever is installed.
    static uint64_t SystemMilliseconds();

    static void InstallManual(uint64_t startMilliseconds);
    static void AdvanceManual(uint64_t milliseconds);
    static void RemoveManual();
    static bool IsManual();
};

// Installs a manual clock for the lifetime of a test and removes it afterwards.
class ScopedManualClock {
public:
    explicit ScopedManualClock(uint64_t startMilliseconds = 1000000) { MonotonicClock::InstallManual(startMilliseconds); }
    ~ScopedManualClock() { MonotonicClock::RemoveManual(); }
    ScopedManualClock(const ScopedManualClock&) = delete;
    ScopedManualClock& operator=(const ScopedManualClock&) = delete;

    void Advance(uint64_t milliseconds) { MonotonicClock::AdvanceManual(milliseconds); }
    uint64_t Now() const { return MonotonicClock::NowMilliseconds(); }
};

} // namespace rdplatform
