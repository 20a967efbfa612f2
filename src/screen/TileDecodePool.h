// A few threads that decode the tiles of one screen-update stream while its own thread goes on
// with the stream's next commands. The threads start with the first job and stay until the pool
// goes; jobs wait in a queue, and Wait() runs queued jobs on the calling thread as well, so the
// stream's thread helps rather than sleeps. One submitting thread; the jobs must not throw.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace rdshared {

class TileDecodePool {
public:
    // More threads than this gain nothing on a frame's few hundred tiles.
    static constexpr uint32_t kMaxThreads = 4;

    // The threads a stream's tiles are given by default: one fewer than the processors this
    // process may run on (the stream's own thread takes the last), at least 1, at most kMaxThreads.
    static uint32_t DefaultThreadCount();

    explicit TileDecodePool(uint32_t threads);
    // Waits for the jobs under way; queued ones are run first.
    ~TileDecodePool();
    TileDecodePool(const TileDecodePool&) = delete;
    TileDecodePool& operator=(const TileDecodePool&) = delete;

    void Submit(std::function<void()> job);
    // Returns once every submitted job has finished, running queued ones here meanwhile.
    void Wait();
    // Returns once `done` is set (by a submitted job, as its last step), running queued jobs here
    // meanwhile: the earliest jobs can be taken in while the later ones go on.
    void WaitFor(const std::atomic<bool>& done);
    // Jobs submitted and not yet finished.
    size_t Pending() const;
    uint32_t GetThreadCount() const { return m_threadCount; }

private:
    void Serve();
    // Runs the first queued job outside the lock; the jobs still unfinished after it.
    size_t RunFront(std::unique_lock<std::mutex>& held);

    const uint32_t m_threadCount;
    mutable std::mutex m_lock;
    std::condition_variable m_work;
    std::condition_variable m_done;
    std::deque<std::function<void()>> m_queue;
    size_t m_unfinished = 0;
    // Callers in WaitFor, whom every finished job wakes.
    uint32_t m_waiters = 0;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

} // namespace rdshared
