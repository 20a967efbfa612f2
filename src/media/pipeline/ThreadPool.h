// The worker threads of a media pipeline: one asio I/O service run by a fixed number of threads.
// Pipes own no threads; they make strands on the pool's service, so one pipe's work runs one
// handler at a time while different pipes run in parallel. The last owner's release stops the
// pool on the process I/O thread, never on one of the pool's own workers.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/io_context_strand.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace MultimediaPipeline {

using IOService = boost::asio::io_context;
using Strand = boost::asio::io_context::strand;

class ThreadPool;

// The pool of a pipe that runs on one: a pipe made without a pool (a synchronous factory's) throws
// std::invalid_argument rather than failing later on its first item.
const std::shared_ptr<ThreadPool>& RequirePool(const std::shared_ptr<ThreadPool>& pool);

class ThreadPool : public std::enable_shared_from_this<ThreadPool> {
public:
    // How long StopThreads waits for each worker before it stops the service by force.
    static constexpr std::chrono::milliseconds kStopWait{100};

    // A running pool of `threads` workers, named after the creator's log prefix.
    static std::shared_ptr<ThreadPool> Create(unsigned threads, const std::wstring& logPrefix);

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    ~ThreadPool();

    const std::shared_ptr<IOService>& GetIOService() const { return m_IOService; }
    // "<prefix>ThreadPool:"
    std::wstring GetName() const;

private:
    struct Worker {
        std::thread thread;
        std::thread::id id;
        bool ended = false;
    };
    struct Stopper;

    ThreadPool();
    void StartThreads(unsigned count);
    // What the workers share with the pool, and keep when it has gone.
    struct WorkerShared {
        std::mutex start;
        std::wstring name;
        std::shared_ptr<IOService> service;
        // Workers announce their end here so that StopThreads can wait a bounded time for each.
        std::mutex end;
        std::condition_variable ended;
    };

    static void ThreadMain(unsigned number, const std::shared_ptr<WorkerShared>& shared,
                           const std::shared_ptr<Worker>& worker);
    void StopThreads();
    static void Release(ThreadPool* pool);

    std::shared_ptr<IOService> m_IOService;
    std::vector<std::shared_ptr<Worker>> m_Threads;
    std::unique_ptr<boost::asio::executor_work_guard<IOService::executor_type>> m_WorkGuard;
    // Guards the thread list and the name.
    mutable std::mutex m_Mutex;
    std::wstring m_Name;
    std::shared_ptr<WorkerShared> m_Shared = std::make_shared<WorkerShared>();
};

} // namespace MultimediaPipeline
