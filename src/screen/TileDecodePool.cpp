#include "screen/TileDecodePool.h"

#include <sched.h>

#include <algorithm>

namespace rdshared {

uint32_t TileDecodePool::DefaultThreadCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    int processors = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    if (processors <= 0)
        processors = int(std::thread::hardware_concurrency());
    return std::clamp<uint32_t>(uint32_t(std::max(processors, 1)) - 1, 1, kMaxThreads);
}

TileDecodePool::TileDecodePool(uint32_t threads) : m_threadCount(std::clamp<uint32_t>(threads, 1, kMaxThreads)) {}

TileDecodePool::~TileDecodePool()
{
    Wait();
    {
        std::lock_guard held(m_lock);
        m_stop = true;
    }
    m_work.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

void TileDecodePool::Submit(std::function<void()> job)
{
    {
        std::lock_guard held(m_lock);
        if (m_threads.size() < m_threadCount)
            m_threads.emplace_back([this] { Serve(); });
        m_queue.push_back(std::move(job));
        ++m_unfinished;
    }
    m_work.notify_one();
}

void TileDecodePool::Wait()
{
    std::unique_lock held(m_lock);
    while (m_unfinished != 0) {
        if (m_queue.empty()) {
            m_done.wait(held, [this] { return m_unfinished == 0 || !m_queue.empty(); });
            continue;
        }
        RunFront(held);
    }
}

void TileDecodePool::WaitFor(const std::atomic<bool>& done)
{
    std::unique_lock held(m_lock);
    while (!done.load(std::memory_order_acquire)) {
        if (m_queue.empty()) {
            ++m_waiters;
            m_done.wait(held, [&] { return done.load(std::memory_order_acquire) || !m_queue.empty(); });
            --m_waiters;
            continue;
        }
        RunFront(held);
    }
}

size_t TileDecodePool::Pending() const
{
    std::lock_guard held(m_lock);
    return m_unfinished;
}

size_t TileDecodePool::RunFront(std::unique_lock<std::mutex>& held)
{
    std::function<void()> job = std::move(m_queue.front());
    m_queue.pop_front();
    held.unlock();
    job();
    held.lock();
    return --m_unfinished;
}

void TileDecodePool::Serve()
{
    std::unique_lock held(m_lock);
    for (;;) {
        m_work.wait(held, [this] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty())
            return;
        if (RunFront(held) == 0 || m_waiters != 0)
            m_done.notify_all();
    }
}

} // namespace rdshared
