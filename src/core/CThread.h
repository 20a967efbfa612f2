// Runs one function on a thread of its own, with a stop request that the function polls, and
// joins that thread safely: also when the last owner lets go of the wrapper on that very thread.
// Created with new and held by a shared pointer.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace rdhelper {

class CThread {
public:
    explicit CThread(std::function<void()> work);
    // Joins a thread that is still attached; detaches it instead when run on that thread.
    ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Once per object.
    void Start();
    void RequestStop() { m_stopRequested.store(true); }
    bool IsStopRequested() const { return m_stopRequested.load(); }
    // False at once on the wrapper's own thread or when no thread is attached; otherwise waits for
    // the thread to finish and returns true.
    bool Join();

private:
    bool IsOwnThread() const { return m_threadId.load() == std::this_thread::get_id(); }

    // Guards m_thread: the new thread may end its wrapper before Start has stored it.
    std::mutex m_threadLock;
    std::thread m_thread;
    std::atomic<bool> m_stopRequested{false};
    // Stored by the thread itself before the work starts, so that a self-join is recognised even
    // while Start is still assigning m_thread.
    std::atomic<std::thread::id> m_threadId{};
    std::function<void()> m_work;
};

} // namespace rdhelper
