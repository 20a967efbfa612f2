#include "clipboard/PasteboardDownloadQueue.h"

#include <pthread.h>

namespace rddatatransceiver {

PasteboardDownloadQueue::PasteboardDownloadQueue(std::string label) : m_label(std::move(label))
{
    m_thread = std::thread([this] { Run(); });
}

PasteboardDownloadQueue::~PasteboardDownloadQueue()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_ending = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void PasteboardDownloadQueue::Async(std::function<void()> job)
{
    if (!job)
        return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_ending)
            return;
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

bool PasteboardDownloadQueue::IsCurrent() const
{
    return std::this_thread::get_id() == m_thread.get_id();
}

void PasteboardDownloadQueue::Run()
{
    // The kernel keeps 15 characters of a thread's name.
    ::pthread_setname_np(::pthread_self(), m_label.substr(m_label.size() > 15 ? m_label.size() - 15 : 0).c_str());
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            m_wake.wait(guard, [this] { return m_ending || !m_jobs.empty(); });
            if (m_ending)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

} // namespace rddatatransceiver
