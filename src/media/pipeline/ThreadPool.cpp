#include "media/pipeline/ThreadPool.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "core/ThreadHelpers.h"
#include "ipc/CIOService.h"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>
#include <boost/system/system_error.hpp>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace MultimediaPipeline {

namespace {

// The top priority the calling thread may take without privileges: the real-time policy when the
// system grants it, else the normal policy at the lowest nice value the resource limit allows.
bool RaiseOwnPriority()
{
    sched_param realTime{};
    realTime.sched_priority = sched_get_priority_max(SCHED_FIFO);
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &realTime) == 0)
        return true;
    rlimit limit{};
    if (getrlimit(RLIMIT_NICE, &limit) != 0)
        return false;
    // The limit is 20 - nice: 0 and 1 allow no lowering at all.
    const long floor = limit.rlim_cur == RLIM_INFINITY ? -20 : 20 - long(limit.rlim_cur);
    const pid_t thread = pid_t(syscall(SYS_gettid));
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, id_t(thread));
    if (errno != 0)
        return false;
    if (floor >= current)
        return true;
    return setpriority(PRIO_PROCESS, id_t(thread), int(floor < -20 ? -20 : floor)) == 0;
}

} // namespace

// Runs the stop away from the pool's workers; also when the job is destroyed unrun (the process
// I/O service shutting down), since a pool's threads must never outlive it unjoined.
struct ThreadPool::Stopper {
    ThreadPool* pool;
    explicit Stopper(ThreadPool* p) : pool(p) {}
    Stopper(const Stopper&) = delete;
    Stopper& operator=(const Stopper&) = delete;
    ~Stopper()
    {
        pool->StopThreads();
        delete pool;
    }
};

const std::shared_ptr<ThreadPool>& RequirePool(const std::shared_ptr<ThreadPool>& pool)
{
    if (!pool)
        throw std::invalid_argument("MultimediaPipeline: this pipe runs on a thread pool, and none was given");
    return pool;
}

ThreadPool::ThreadPool()
    : m_IOService(std::make_shared<IOService>()),
      m_WorkGuard(std::make_unique<boost::asio::executor_work_guard<IOService::executor_type>>(
          m_IOService->get_executor()))
{
}

ThreadPool::~ThreadPool() = default;

std::shared_ptr<ThreadPool> ThreadPool::Create(unsigned threads, const std::wstring& logPrefix)
{
    std::shared_ptr<ThreadPool> pool(new ThreadPool, &ThreadPool::Release);
    pool->m_Name = (boost::wformat(L"%sThreadPool:") % logPrefix).str();
    pool->StartThreads(threads);
    return pool;
}

std::wstring ThreadPool::GetName() const
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Name;
}

void ThreadPool::StartThreads(unsigned count)
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    // Held while the workers start, so that none goes on before all are started.
    const std::lock_guard<std::mutex> starting(m_Shared->start);
    m_Shared->name = m_Name;
    m_Shared->service = m_IOService;
    m_Threads.resize(count);
    for (unsigned number = 0; number < count; ++number) {
        auto worker = std::make_shared<Worker>();
        worker->thread = std::thread(&ThreadPool::ThreadMain, number, m_Shared, worker);
        worker->id = worker->thread.get_id();
        m_Threads[number] = worker;
    }
}

void ThreadPool::ThreadMain(unsigned number, const std::shared_ptr<WorkerShared>& shared,
                            const std::shared_ptr<Worker>& worker)
{
    // The worker holds what it needs but never the pool: the pool's last owner is always one of
    // its users, so its stop never starts on a worker of its own, nor under the pool's lock.
    std::shared_ptr<IOService> service;
    // The name is copied only around its lines: while the worker runs, nothing of its own lies on
    // its stack alone, so a pool still ending when the program ends leaves nothing behind.
    const auto name = [&shared] {
        const std::lock_guard<std::mutex> starting(shared->start);
        return shared->name;
    };
    {
        const std::lock_guard<std::mutex> starting(shared->start);
        service = shared->service;
    }
    char systemName[16];
    std::snprintf(systemName, sizeof systemName, "media-pool-%u", number);
    pthread_setname_np(pthread_self(), systemName);
    rdhelper::LogThreadPriority((boost::wformat(L"%1% Thread %2%") % name() % number).str());
    if (!RaiseOwnPriority() && rdhelper::GetLogLevel() <= rdhelper::LogLevel::Warning)
        rdhelper::Log(boost::wformat(L"Unable to increase the thread priority for thread %1%") %
                          (boost::wformat(L"%x") % uintptr_t(pthread_self())).str(),
                      rdhelper::LogLevel::Warning);
    if (!service->stopped()) {
        boost::system::error_code error;
        service->run(error);
        if (error)
            throw boost::system::system_error(error);
    }
    service.reset();
    RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"%sEnded") % name());
    {
        const std::lock_guard<std::mutex> lock(shared->end);
        worker->ended = true;
    }
    shared->ended.notify_all();
}

void ThreadPool::StopThreads()
{
    m_WorkGuard.reset();
    const std::lock_guard<std::mutex> lock(m_Mutex);
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"%sStopThreads") % m_Name);
    const std::thread::id self = std::this_thread::get_id();
    for (const auto& worker : m_Threads) {
        if (!worker || worker->id == self)
            continue;
        std::unique_lock<std::mutex> endLock(m_Shared->end);
        if (!m_Shared->ended.wait_for(endLock, kStopWait, [&] { return worker->ended; })) {
            endLock.unlock();
            // Stopped before the line is written: whoever reads the line finds no more work run.
            m_IOService->stop();
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"%1%Thread not finished after %2% ms") % m_Name % kStopWait.count());
        }
    }
    for (auto& worker : m_Threads) {
        if (!worker)
            continue;
        // A worker cannot join itself: it ends on its own once its current handler returns, and
        // keeps the service alive through its own reference.
        if (worker->id == self)
            worker->thread.detach();
        else if (worker->thread.joinable())
            worker->thread.join();
        worker.reset();
    }
    m_Threads.clear();
    RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"%sStopped") % m_Name);
}

void ThreadPool::Release(ThreadPool* pool)
{
    auto stopper = std::make_shared<Stopper>(pool);
    if (IOService* process = rdhelper::CIOService::GetIOService()) {
        boost::asio::post(*process, [stopper = std::move(stopper)]() mutable { stopper.reset(); });
        return;
    }
    // The process service is gone (shutdown): stop here; a worker of this pool detaches itself.
    stopper.reset();
}

} // namespace MultimediaPipeline
