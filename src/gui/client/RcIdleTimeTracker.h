// Ends a controlling remote-control session that the user leaves untouched: after the configured
// time without input it shows a tray notification that counts the seconds down, and when the
// count-down reaches zero without input it ends the session for an idle time-out. Any input, and
// any reaction to the notification, starts the watch afresh. The timer runs on the process-wide
// I/O service and on the monotonic clock, so a test drives it with a manual clock.
#pragma once

#include "ipc/CDeadlineTimer.h"

#include <memory>
#include <mutex>

namespace rdgui {

class CClient;
struct TrayNotificationData;

class RcIdleTimeTracker : public std::enable_shared_from_this<RcIdleTimeTracker> {
public:
    using Clock = rdhelper::CDeadlineTimer::Clock;

    // Reads the time-out once ("InactiveTime"); make it with std::make_shared.
    explicit RcIdleTimeTracker(std::weak_ptr<CClient> session);
    virtual ~RcIdleTimeTracker();
    RcIdleTimeTracker(const RcIdleTimeTracker&) = delete;
    RcIdleTimeTracker& operator=(const RcIdleTimeTracker&) = delete;

    // Starts the first wait; with no time-out configured the tracker stays idle for good.
    void Start();
    // Input of the session, from any thread: the next wait ends a full interval after it.
    void OnInput();

    int GetInactiveMinutes() const { return m_inactiveMinutes; }
    Clock::duration GetCheckInterval() const { return m_checkInterval; }

private:
    void StartWait(Clock::duration duration);
    void OnWaitExpired();
    void Tick();
    void OnTick();
    void CloseWarning();
    void TimeOut();
    // The handler of both timer steps: holds the tracker weakly, ignores a cancelled wait.
    void Arm(Clock::duration duration, void (RcIdleTimeTracker::*step)());

    const std::weak_ptr<CClient> m_session;
    // Null only when the process's I/O service is already gone.
    const std::unique_ptr<rdhelper::CDeadlineTimer> m_timer;
    int m_inactiveMinutes = 0;
    Clock::duration m_checkInterval{0};
    // Guards what OnInput shares with the timer's handlers: the flag, the time left and the
    // expiry it is measured against (kept here so OnInput reads no timer state).
    std::mutex m_inputLock;
    Clock::duration m_remainingAtInput{0};
    bool m_inputSeen = false;
    Clock::time_point m_expiry{};
    // Only the timer's handlers (and Start and the destructor) touch these.
    int m_secondsLeft = 0;
    std::shared_ptr<TrayNotificationData> m_warning;
};

} // namespace rdgui
