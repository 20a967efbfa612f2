// A time base: one known wall-clock time (the router's) and the duration-clock reading at its
// receipt, from which the current time is derived without asking again. The IPC router clock and
// the network side's router clock keep one each; readers may be on any thread.
#pragma once

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <memory>
#include <mutex>

namespace rdclientbase {

class IDurationTimer;

class DurationTimeBase {
public:
    DurationTimeBase() = default;
    explicit DurationTimeBase(std::shared_ptr<IDurationTimer> timer) { Init(std::move(timer)); }

    // Takes the timer and forgets any time.
    void Init(std::shared_ptr<IDurationTimer> timer);
    // Reads the timer first, then stores the time with that reading.
    void SetTime(const boost::posix_time::ptime& time);
    // The stored time advanced by the milliseconds since it was set; not-a-date-time while none is
    // stored and within the millisecond of setting it.
    boost::posix_time::ptime Now() const;
    void Reset();
    uint32_t GetMillisecondsUntilWrap() const;

private:
    std::shared_ptr<IDurationTimer> m_timer;
    mutable std::mutex m_mutex;
    boost::posix_time::ptime m_baseTime;
    uint64_t m_baseTick = 0;
};

} // namespace rdclientbase
