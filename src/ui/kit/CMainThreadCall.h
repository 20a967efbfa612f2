// Hands work to the interface's main thread: back-end objects whose steps must run there (the
// session recorder's start, stop and store) post them through CMainThreadCall. The loop behind it
// is registered at start-up; MainThreadLoop is our own, a queue that the main thread drains, the
// program's is the Qt loop's (ui/qt/QtMainThreadLoop). The shell unregisters it at shut-down;
// from then on work posted is dropped (the main thread's dispatcher logs it).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace rdgui {

class IMainThreadLoop {
public:
    virtual ~IMainThreadLoop() = default;
    // Queues the function for the main thread and returns at once.
    virtual void Post(std::function<void()> function) = 0;
    virtual bool IsLoopThread() const = 0;
    // The one thread IsLoopThread holds for, when that never changes: CMainThreadCall then
    // answers from it without asking. None: IsLoopThread is asked on every call.
    virtual std::optional<std::thread::id> FixedLoopThread() const { return std::nullopt; }
    // Whether the main thread runs the loop now, so that something posted will be run soon: not
    // before the loop has started (start-up blocks the main thread before it) nor after it ended.
    virtual bool IsRunning() const = 0;
};

// The main thread is the one that made the loop; it runs the queued functions in their order.
class MainThreadLoop : public IMainThreadLoop {
public:
    MainThreadLoop();

    void Post(std::function<void()> function) override;
    bool IsLoopThread() const override { return std::this_thread::get_id() == m_thread; }
    std::optional<std::thread::id> FixedLoopThread() const override { return m_thread; }
    // While Run runs.
    bool IsRunning() const override;

    // Runs what is queued, including what those functions queue; returns how many ran.
    std::size_t RunPending();
    // Runs queued functions as they come until Quit. Functions still queued when the loop is
    // destroyed are destroyed without running (a waiting RunAndWait then returns false).
    void Run();
    void Quit();

private:
    bool TakeNext(std::function<void()>& function, bool wait);

    const std::thread::id m_thread;
    mutable std::mutex m_lock;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_queue;
    bool m_quit = false;
    bool m_running = false;
};

class CMainThreadCall {
public:
    // The loop that the interface runs; empty unregisters.
    static void SetLoop(std::shared_ptr<IMainThreadLoop> loop);
    static std::shared_ptr<IMainThreadLoop> GetLoop();

    // False while no loop is registered.
    static bool IsMainThread();
    // Runs the function at once on the main thread, else posts it there without waiting. A
    // process without a registered loop has no main thread to wait for: the caller runs it.
    static void RunOrPost(std::function<void()> function);
    // Whether RunOrPost would run a function here at once: on the main thread, or with no loop.
    static bool RunsHere();
    // Queues the function for the main thread without waiting, also when called there; false
    // (and not run) while no loop is registered.
    static bool Post(std::function<void()> function);

    static constexpr std::chrono::milliseconds kRunAndWaitLimit{10000};
    // Runs the function on the main thread and returns once it has run: at once when called there
    // (it never waits on itself). From another thread it is posted and waited for up to the
    // limit; true when it ran. False, and it never runs, when no loop is registered or the loop
    // is not running (the main thread may be blocked in start-up, waiting on the caller), when
    // the limit passes before the main thread takes it, or when the loop ends without running it.
    // Once the main thread has begun it, the caller waits until it is done.
    static bool RunAndWait(std::function<void()> function, std::chrono::milliseconds limit = kRunAndWaitLimit);
    // RunAndWait for callers that may be on any thread but the I/O service's worker: there it is
    // refused (false, never run), because the main thread may itself be waiting on the worker and
    // every connection and timer of the process would stand still behind the wait.
    static bool PostAndWait(std::function<void()> function, std::chrono::milliseconds limit = kRunAndWaitLimit);
    // Runs the function on the main thread once the delay has passed on the monotonic clock (a
    // test's manual clock drives it), always in a later turn of the loop, also for 0 ms; a
    // negative delay counts as 0. False, and never run, while no loop is registered; work whose
    // delay ends after the loop was unregistered is dropped.
    static bool PostDelayed(std::function<void()> function, int32_t milliseconds);
};

} // namespace rdgui
