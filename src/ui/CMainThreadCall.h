// Hands work to the interface's main thread: back-end objects whose steps must run there (the
// session recorder's start, stop and store) post them through CMainThreadCall. The loop behind it
// is registered at start-up; MainThreadLoop is our own, a queue that the main thread drains.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace rdgui {

class IMainThreadLoop {
public:
    virtual ~IMainThreadLoop() = default;
    // Queues the function for the main thread and returns at once.
    virtual void Post(std::function<void()> function) = 0;
    virtual bool IsLoopThread() const = 0;
};

// The main thread is the one that made the loop; it runs the queued functions in their order.
class MainThreadLoop : public IMainThreadLoop {
public:
    MainThreadLoop();

    void Post(std::function<void()> function) override;
    bool IsLoopThread() const override { return std::this_thread::get_id() == m_thread; }

    // Runs what is queued, including what those functions queue; returns how many ran.
    std::size_t RunPending();
    // Runs queued functions as they come until Quit.
    void Run();
    void Quit();

private:
    bool TakeNext(std::function<void()>& function, bool wait);

    const std::thread::id m_thread;
    std::mutex m_lock;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_queue;
    bool m_quit = false;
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
};

} // namespace rdgui
