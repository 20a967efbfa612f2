/*
 * Polls the clipboard's change counter and forwards a change to a weakly held listener. A start
 * stores the listener and posts the creation of the timer to the scheduler; from then on the ticks
 * run TimerCallback, which also carries out a pending stop. Where both locks are needed, m_lock is
 * taken before m_stateLock. The default scheduler joins a recurring timer to the main thread's
 * queue.
 */
#include "clipboard/PasteboardWatcher.h"

#include "clipboard/ClipboardChangeListenerImpl.h"
#include "core/RecurringTimer.h"
#include "platform/IPasteboard.h"
#include "ui/kit/CMainThreadCall.h"

#include <atomic>
#include <utility>

namespace rddatatransceiver {

namespace {

// Runs a step on the main thread, or at once where the process has no main-thread loop.
void OnMainThread(std::function<void()> function)
{
    // Passed without a move, so the function is still there to call when Post refuses it.
    if (!rdgui::CMainThreadCall::Post(function))
        function();
}

// The callbacks hold the shared State weakly, so a step that is still queued when the timer object
// goes away finds nothing to run and does not prolong its life.
class MainThreadTimer : public PasteboardWatcher::IScheduler::ITimer {
public:
    explicit MainThreadTimer(std::function<void()> tick) : m_state(std::make_shared<State>())
    {
        m_state->tick = std::move(tick);
    }
    ~MainThreadTimer() override { Invalidate(); }

    void Start(std::chrono::milliseconds interval)
    {
        const std::weak_ptr<State> weak = m_state;
        m_timer = rdhelper::RecurringTimer::Create(
            [weak] {
                const std::shared_ptr<State> state = weak.lock();
                // A main thread that is busy gets one tick, not a queue of them.
                if (!state || state->queued.exchange(true))
                    return;
                OnMainThread([weak] {
                    if (const std::shared_ptr<State> running = weak.lock()) {
                        // Cleared before the tick runs, so that a firing during a long tick can
                        // queue the next one instead of being lost.
                        running->queued = false;
                        running->Run();
                    }
                });
            },
            interval, true);
    }

    void Invalidate() override
    {
        if (m_timer)
            m_timer->Stop();
        // Stopping the timer does not recall a step already posted; emptying the tick makes that
        // step do nothing.
        std::lock_guard guard(m_state->lock);
        m_state->tick = nullptr;
    }

private:
    struct State {
        std::mutex lock;
        std::function<void()> tick;
        std::atomic<bool> queued{false};

        void Run()
        {
            std::function<void()> copy;
            {
                std::lock_guard guard(lock);
                // Copied so that the call happens outside the lock: the tick can end in
                // Invalidate, which takes this same non-recursive mutex and clears the function
                // being run.
                copy = tick;
            }
            if (copy)
                copy();
        }
    };

    const std::shared_ptr<State> m_state;
    std::shared_ptr<rdhelper::RecurringTimer> m_timer;
};

class MainThread : public PasteboardWatcher::IScheduler {
public:
    void PostToMainThread(std::function<void()> function) override { OnMainThread(std::move(function)); }
    std::shared_ptr<ITimer> ScheduleRepeating(std::chrono::milliseconds interval, std::function<void()> tick) override
    {
        auto timer = std::make_shared<MainThreadTimer>(std::move(tick));
        timer->Start(interval);
        return timer;
    }
};

} // namespace

std::shared_ptr<PasteboardWatcher::IScheduler> PasteboardWatcher::MainThreadScheduler()
{
    return std::make_shared<MainThread>();
}

PasteboardWatcher::PasteboardWatcher(std::shared_ptr<IScheduler> scheduler) : m_scheduler(std::move(scheduler)) {}

PasteboardWatcher::~PasteboardWatcher()
{
    std::lock_guard guard(m_lock);
    InvalidateTimer();
}

void PasteboardWatcher::StartWithClipboard(std::weak_ptr<ClipboardChangeListenerImpl> clipboard)
{
    {
        std::lock_guard state(m_stateLock);
        m_clipboard = std::move(clipboard);
        // A stop that has not been honoured yet is taken back: the running timer goes on.
        if (m_timer) {
            m_shouldTerminate = false;
            return;
        }
    }
    // The watcher must be owned by a shared_ptr, or this pointer is empty and the posted step does
    // nothing.
    const std::weak_ptr<PasteboardWatcher> weak = weak_from_this();
    m_scheduler->PostToMainThread([weak] {
        if (const std::shared_ptr<PasteboardWatcher> watcher = weak.lock())
            watcher->StartOnMainThread();
    });
}

void PasteboardWatcher::StartOnMainThread()
{
    // Without the object's lock: where no main thread runs, this runs in the caller's start, which
    // holds the listener's lock that a tick takes under the object's lock.
    {
        std::lock_guard state(m_stateLock);
        if (m_timer)
            return;
        m_shouldTerminate = false;
    }
    const std::weak_ptr<PasteboardWatcher> weak = weak_from_this();
    std::shared_ptr<IScheduler::ITimer> timer = m_scheduler->ScheduleRepeating(kPollInterval, [weak] {
        if (const std::shared_ptr<PasteboardWatcher> watcher = weak.lock())
            watcher->TimerCallback();
    });
    // The lock was free while the timer was made, so another start may have stored one meanwhile.
    // The stored timer then stays and the new one is ended.
    std::lock_guard state(m_stateLock);
    if (m_timer)
        timer->Invalidate();
    else
        m_timer = std::move(timer);
}

void PasteboardWatcher::Stop()
{
    std::lock_guard state(m_stateLock);
    m_shouldTerminate = true;
}

void PasteboardWatcher::InvalidateTimer()
{
    std::lock_guard state(m_stateLock);
    InvalidateTimerLocked();
}

void PasteboardWatcher::InvalidateTimerLocked()
{
    if (m_timer)
        m_timer->Invalidate();
    // An empty m_timer is what IsPolling reports as stopped and what lets a later start schedule a
    // new timer.
    m_timer.reset();
}

void PasteboardWatcher::TimerCallback()
{
    std::lock_guard guard(m_lock);
    {
        std::lock_guard state(m_stateLock);
        // A tick that comes before the timer is stored, or after it was dropped, is ignored.
        if (!m_timer)
            return;
        if (m_shouldTerminate) {
            InvalidateTimerLocked();
            return;
        }
    }
    const int64_t count = rdplatform::IPasteboard::General()->ChangeCount();
    if (count == m_lastChangeCount)
        return;
    // Recorded before the listener is told, so the same count is not reported again. Several
    // changes between two ticks, say from 7 to 9, give one call.
    m_lastChangeCount = count;
    std::shared_ptr<ClipboardChangeListenerImpl> clipboard;
    {
        std::lock_guard state(m_stateLock);
        // The strong reference keeps the listener alive through the call below, which runs after
        // m_stateLock is released.
        clipboard = m_clipboard.lock();
        // Nobody listens any more: the watcher stops by itself.
        if (!clipboard) {
            InvalidateTimerLocked();
            return;
        }
    }
    clipboard->ForwardClipboardChanged();
}

bool PasteboardWatcher::IsPolling() const
{
    std::lock_guard state(m_stateLock);
    return m_timer != nullptr;
}

} // namespace rddatatransceiver
