// A dispatcher a test drives: posted work waits in a queue until the test runs it, on the test's
// own thread, so that nothing is ever heard inside the call that caused it.
#pragma once

#include "ui/kit/IDispatcher.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace rdtest {

class QueuedDispatcher : public rdclientbase::IDispatcher {
public:
    void Post(std::function<void()> function) override
    {
        {
            std::lock_guard lock(m_lock);
            m_jobs.push_back(std::move(function));
        }
        m_posted.notify_all();
    }

    // Runs what is queued, including what those jobs post, until the queue is empty; how many ran.
    int RunAll()
    {
        int count = 0;
        while (RunOne())
            ++count;
        return count;
    }

    bool RunOne()
    {
        std::function<void()> job;
        {
            std::lock_guard lock(m_lock);
            if (m_jobs.empty())
                return false;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
        return true;
    }

    // Waits until a job is queued (work posted from another thread), then runs everything queued.
    int WaitAndRunAll(std::chrono::milliseconds limit)
    {
        {
            std::unique_lock lock(m_lock);
            if (!m_posted.wait_for(lock, limit, [this] { return !m_jobs.empty(); }))
                return 0;
        }
        return RunAll();
    }

    std::size_t Pending() const
    {
        std::lock_guard lock(m_lock);
        return m_jobs.size();
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_jobs;
};

} // namespace rdtest
