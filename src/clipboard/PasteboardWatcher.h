// Notices changes of the desktop's clipboard: the clipboard tells nobody, so a repeating timer on
// the main thread compares its change counter every 0.1 seconds with the one seen last and tells
// the change listener's implementation when it moved. Only the counter is read here.
//
// Started and stopped from any thread: a start schedules the timer on the main thread, a stop is
// honoured at the next tick. A start that comes while a stop is pending takes the stop back.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace rddatatransceiver {

class ClipboardChangeListenerImpl;

class PasteboardWatcher : public std::enable_shared_from_this<PasteboardWatcher> {
public:
    static constexpr std::chrono::milliseconds kPollInterval{100};

    // Where the watcher's steps run: the program's main thread and its timers. Tests give their
    // own, which run what they are handed when the test says so.
    class IScheduler {
    public:
        class ITimer {
        public:
            virtual ~ITimer() = default;
            // No tick runs once this has returned on the main thread.
            virtual void Invalidate() = 0;
        };
        virtual ~IScheduler() = default;
        // Runs the function on the main thread later, without waiting for it.
        virtual void PostToMainThread(std::function<void()> function) = 0;
        // Calls `tick` on the main thread every interval until the timer is invalidated.
        virtual std::shared_ptr<ITimer> ScheduleRepeating(std::chrono::milliseconds interval,
                                                          std::function<void()> tick) = 0;
    };
    // On the process's registered main-thread loop, with a timer of the I/O service that hands
    // each tick to it (or runs it there when no loop is registered).
    static std::shared_ptr<IScheduler> MainThreadScheduler();

    explicit PasteboardWatcher(std::shared_ptr<IScheduler> scheduler = MainThreadScheduler());
    ~PasteboardWatcher();
    PasteboardWatcher(const PasteboardWatcher&) = delete;
    PasteboardWatcher& operator=(const PasteboardWatcher&) = delete;

    // Keeps the listener (weakly) and starts polling on the main thread when no timer runs.
    void StartWithClipboard(std::weak_ptr<ClipboardChangeListenerImpl> clipboard);
    // On the main thread: schedules the timer unless one runs.
    void StartOnMainThread();
    // Polling ends at the next tick.
    void Stop();
    void InvalidateTimer();
    // One poll, on the main thread.
    void TimerCallback();

    bool IsPolling() const;

private:
    // Under m_stateLock.
    void InvalidateTimerLocked();

    const std::shared_ptr<IScheduler> m_scheduler;
    // Serialises the ticks and the end, as the object's own lock.
    std::recursive_mutex m_lock;
    // Guards the listener, the timer and the stop request, which start and stop change from other
    // threads; never held while the listener is called.
    mutable std::mutex m_stateLock;
    std::weak_ptr<ClipboardChangeListenerImpl> m_clipboard;
    std::shared_ptr<IScheduler::ITimer> m_timer;
    bool m_shouldTerminate = false;
    // The clipboard's counter at the last poll; 0 before the first, so that whatever the clipboard
    // holds when polling starts is reported once.
    int64_t m_lastChangeCount = 0;
};

} // namespace rddatatransceiver
