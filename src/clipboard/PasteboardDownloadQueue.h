// The download window's serial queue: jobs run one after another, in the order queued, on one
// thread of the queue's own, so the files of every clipboard download item are fetched one at a
// time. The window owns it; items queue one job per file.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace rddatatransceiver {

class PasteboardDownloadQueue {
public:
    explicit PasteboardDownloadQueue(std::string label);
    // Ends after the running job; jobs not started are dropped.
    ~PasteboardDownloadQueue();
    PasteboardDownloadQueue(const PasteboardDownloadQueue&) = delete;
    PasteboardDownloadQueue& operator=(const PasteboardDownloadQueue&) = delete;

    void Async(std::function<void()> job);
    const std::string& Label() const { return m_label; }
    // Whether the calling thread is the queue's.
    bool IsCurrent() const;

private:
    void Run();

    const std::string m_label;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_ending = false;
    std::thread m_thread;
};

} // namespace rddatatransceiver
