// A callback run again and again at a fixed interval on the process-wide I/O service until it is
// stopped. A started timer is held by a process-wide registry, so its creator need not keep a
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

    static std::shared_ptr<RecurringTimer> Create(Callback callback, std::chrono::microseconds interval,
                                                  bool startNow);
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
    RecurringTimer(Callback callback, std::chrono::microseconds interval);
    // Under m_lock.
    void Arm();
    // m_timer, or null when there is none or its I/O service has gone (it is then parked).
    CDeadlineTimer* ServiceTimer();
    void OnExpiry(bool expired);

    // Taken after the registry's lock, never before it.
    mutable std::mutex m_lock;
    Callback m_callback;
    bool m_stopped = false;
    const std::chrono::microseconds m_interval;
    // Null when the process has no I/O service (any more); the timer then never runs.
    std::unique_ptr<CDeadlineTimer> m_timer;
};

} // namespace rdhelper
