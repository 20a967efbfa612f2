// A callback run at a fixed interval on the process-wide I/O service until it is stopped (or once,
// for a timer that does not repeat). A started timer is held by a process-wide registry, so its creator need not keep a
// reference, and the shut-down of the network side and of the interface can stop all at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace rdhelper {

class CDeadlineTimer;

class RecurringTimer : public std::enable_shared_from_this<RecurringTimer> {
public:
    using Callback = std::function<void()>;

    // Repeats, each period counted from the re-arming after the callback.
    static std::shared_ptr<RecurringTimer> Create(Callback callback, std::chrono::microseconds interval,
                                                  bool startNow);
    // A timer that does not repeat stops itself after its one run; with `fromPreviousExpiry` each
    // period is counted from the previous deadline, so a slow callback does not make it drift.
    static std::shared_ptr<RecurringTimer> Create(Callback callback, std::chrono::microseconds interval,
                                                  bool startNow, bool repeat, bool fromPreviousExpiry);
    ~RecurringTimer();
    RecurringTimer(const RecurringTimer&) = delete;
    RecurringTimer& operator=(const RecurringTimer&) = delete;

    // Registers the timer and arms it for one interval from now. A stopped timer stays stopped:
    // make a new one instead. Throws std::bad_weak_ptr unless owned by a shared pointer.
    void Start();
    // Clears the callback and cancels the wait; the timer leaves the registry once the cancelled
    // wait has come back. A run that had already taken its copy of the callback may still finish.
    void Stop();
    bool IsStopped() const;

    // Stops every registered timer.
    static void StopAll();
    static std::size_t GetRegisteredCount();

private:
    RecurringTimer(Callback callback, std::chrono::microseconds interval, bool repeat, bool fromPreviousExpiry);
    // Under m_lock; `again` when the timer re-arms after an expiry.
    void Arm(bool again);
    // m_timer, or null when there is none or its I/O service has gone (it is then parked).
    CDeadlineTimer* ServiceTimer();
    void OnExpiry(bool expired);

    // Taken after the registry's lock, never before it.
    mutable std::mutex m_lock;
    Callback m_callback;
    bool m_stopped = false;
    const std::chrono::microseconds m_interval;
    const bool m_repeat;
    const bool m_fromPreviousExpiry;
    // Null when the process has no I/O service (any more); the timer then never runs.
    std::unique_ptr<CDeadlineTimer> m_timer;
};

} // namespace rdhelper
