#include "ui/kit/CMainThreadCall.h"

#include "core/Logging.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

namespace rdgui {

namespace {

std::mutex& LoopLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<IMainThreadLoop>& LoopSlot()
{
    static std::shared_ptr<IMainThreadLoop> loop;
    return loop;
}

// What RunsHere needs of the registered loop, readable without the lock: whether there is one
// and, when its thread never changes, that thread. SetLoop writes it under the lock; a reader
// takes it only when the version was even and the same before and after its reads.
struct LoopThread {
    enum Kind : int { None, Fixed, Asked };
    std::atomic<uint64_t> version{0};
    std::atomic<int> kind{None};
    std::atomic<std::thread::id> thread{};
};

LoopThread& Published()
{
    static LoopThread published;
    return published;
}

void Publish(const IMainThreadLoop* loop)
{
    LoopThread& published = Published();
    const uint64_t version = published.version.load(std::memory_order_relaxed);
    published.version.store(version + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    const std::optional<std::thread::id> fixed = loop ? loop->FixedLoopThread() : std::nullopt;
    published.kind.store(!loop ? LoopThread::None : fixed ? LoopThread::Fixed : LoopThread::Asked,
                         std::memory_order_relaxed);
    published.thread.store(fixed.value_or(std::thread::id()), std::memory_order_relaxed);
    published.version.store(version + 2, std::memory_order_release);
}

// The answer from what was published, when it could be read whole and needs no question.
std::optional<bool> PublishedRunsHere()
{
    const LoopThread& published = Published();
    const uint64_t before = published.version.load(std::memory_order_acquire);
    if (before & 1)
        return std::nullopt;
    const int kind = published.kind.load(std::memory_order_relaxed);
    const std::thread::id thread = published.thread.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (published.version.load(std::memory_order_relaxed) != before || kind == LoopThread::Asked)
        return std::nullopt;
    return kind == LoopThread::None || thread == std::this_thread::get_id();
}

} // namespace

MainThreadLoop::MainThreadLoop() : m_thread(std::this_thread::get_id()) {}

void MainThreadLoop::Post(std::function<void()> function)
{
    {
        std::lock_guard lock(m_lock);
        m_queue.push_back(std::move(function));
    }
    m_posted.notify_one();
}

bool MainThreadLoop::TakeNext(std::function<void()>& function, bool wait)
{
    // The block that ran is destroyed before the lock is taken: what it captured may post again
    // from its destructor.
    function = nullptr;
    std::unique_lock lock(m_lock);
    if (wait)
        m_posted.wait(lock, [this] { return m_quit || !m_queue.empty(); });
    if (m_queue.empty() || (wait && m_quit))
        return false;
    function = std::move(m_queue.front());
    m_queue.pop_front();
    return true;
}

std::size_t MainThreadLoop::RunPending()
{
    std::size_t count = 0;
    std::function<void()> function;
    while (TakeNext(function, false)) {
        if (function)
            function();
        ++count;
    }
    return count;
}

bool MainThreadLoop::IsRunning() const
{
    std::lock_guard lock(m_lock);
    return m_running;
}

void MainThreadLoop::Run()
{
    {
        std::lock_guard lock(m_lock);
        m_quit = false;
        m_running = true;
    }
    std::function<void()> function;
    while (TakeNext(function, true)) {
        if (function)
            function();
        function = nullptr;
    }
    std::lock_guard lock(m_lock);
    m_running = false;
}

void MainThreadLoop::Quit()
{
    {
        std::lock_guard lock(m_lock);
        m_quit = true;
    }
    m_posted.notify_all();
}

namespace {

// One RunAndWait: the caller waits on it, the main thread runs the function through it.
struct MainThreadWait {
    enum class Step { Pending, Running, Done, Dropped };
    std::mutex lock;
    std::condition_variable changed;
    Step step = Step::Pending;

    void Set(Step next)
    {
        {
            std::lock_guard guard(lock);
            step = next;
        }
        changed.notify_all();
    }
};

// Travels through the loop's queue. A ticket that is destroyed without having run (the loop ended,
// or dropped its queue) lets the caller go.
class MainThreadWaitTicket {
public:
    MainThreadWaitTicket(std::shared_ptr<MainThreadWait> wait, std::function<void()> function)
        : m_wait(std::move(wait)), m_function(std::move(function))
    {
    }
    ~MainThreadWaitTicket()
    {
        std::lock_guard guard(m_wait->lock);
        if (m_wait->step == MainThreadWait::Step::Pending) {
            m_wait->step = MainThreadWait::Step::Dropped;
            m_wait->changed.notify_all();
        }
    }
    MainThreadWaitTicket(const MainThreadWaitTicket&) = delete;
    MainThreadWaitTicket& operator=(const MainThreadWaitTicket&) = delete;

    void Run()
    {
        {
            std::lock_guard guard(m_wait->lock);
            // The caller gave up waiting: it must not run behind its back.
            if (m_wait->step != MainThreadWait::Step::Pending)
                return;
            m_wait->step = MainThreadWait::Step::Running;
        }
        struct DoneOnExit {
            MainThreadWait& wait;
            ~DoneOnExit() { wait.Set(MainThreadWait::Step::Done); }
        } done{*m_wait};
        m_function();
    }

private:
    std::shared_ptr<MainThreadWait> m_wait;
    std::function<void()> m_function;
};

} // namespace

void CMainThreadCall::SetLoop(std::shared_ptr<IMainThreadLoop> loop)
{
    std::lock_guard lock(LoopLock());
    Publish(loop.get());
    LoopSlot() = std::move(loop);
}

std::shared_ptr<IMainThreadLoop> CMainThreadCall::GetLoop()
{
    std::lock_guard lock(LoopLock());
    return LoopSlot();
}

bool CMainThreadCall::IsMainThread()
{
    const std::shared_ptr<IMainThreadLoop> loop = GetLoop();
    return loop && loop->IsLoopThread();
}

bool CMainThreadCall::RunsHere()
{
    // Rows come and go by the hundred: a loop whose thread is known is not asked.
    if (const std::optional<bool> known = PublishedRunsHere())
        return *known;
    // Asked under the lock, without a share of the loop: the lock keeps it registered meanwhile.
    std::lock_guard lock(LoopLock());
    const std::shared_ptr<IMainThreadLoop>& loop = LoopSlot();
    return !loop || loop->IsLoopThread();
}

void CMainThreadCall::RunOrPost(std::function<void()> function)
{
    if (!function)
        return;
    const std::shared_ptr<IMainThreadLoop> loop = GetLoop();
    if (loop && !loop->IsLoopThread())
        loop->Post(std::move(function));
    else
        function();
}

bool CMainThreadCall::Post(std::function<void()> function)
{
    const std::shared_ptr<IMainThreadLoop> loop = GetLoop();
    if (!loop || !function)
        return false;
    loop->Post(std::move(function));
    return true;
}

bool CMainThreadCall::RunAndWait(std::function<void()> function, std::chrono::milliseconds limit)
{
    if (!function)
        return false;
    const std::shared_ptr<IMainThreadLoop> loop = GetLoop();
    if (!loop) {
        RD_LOG(rdhelper::LogLevel::Warning, L"CMainThreadCall::RunAndWait: no main thread loop; not run");
        return false;
    }
    if (loop->IsLoopThread()) {
        function();
        return true;
    }
    if (!loop->IsRunning()) {
        RD_LOG(rdhelper::LogLevel::Warning,
               L"CMainThreadCall::RunAndWait: the main thread loop is not running; not run");
        return false;
    }
    auto wait = std::make_shared<MainThreadWait>();
    auto ticket = std::make_shared<MainThreadWaitTicket>(wait, std::move(function));
    loop->Post([ticket] { ticket->Run(); });
    ticket.reset();

    using Step = MainThreadWait::Step;
    std::unique_lock guard(wait->lock);
    wait->changed.wait_for(guard, limit, [&] { return wait->step != Step::Pending; });
    if (wait->step == Step::Pending) {
        wait->step = Step::Dropped;
        guard.unlock();
        RD_LOG(rdhelper::LogLevel::Warning,
               L"CMainThreadCall::RunAndWait: the main thread did not take the call in time; not run");
        return false;
    }
    // Begun: the function may use what the caller holds, so the caller stays until it is done.
    wait->changed.wait(guard, [&] { return wait->step != Step::Running; });
    return wait->step == Step::Done;
}

namespace {

bool OnIOServiceWorker()
{
    boost::asio::io_context* service = rdhelper::CIOService::GetIOService();
    return service && service->get_executor().running_in_this_thread();
}

} // namespace

bool CMainThreadCall::PostAndWait(std::function<void()> function, std::chrono::milliseconds limit)
{
    if (function && !IsMainThread() && OnIOServiceWorker()) {
        RD_LOG(rdhelper::LogLevel::Error,
               L"CMainThreadCall::PostAndWait: called on the I/O service's worker; not run");
        return false;
    }
    return RunAndWait(std::move(function), limit);
}

bool CMainThreadCall::PostDelayed(std::function<void()> function, int32_t milliseconds)
{
    if (!function || !GetLoop())
        return false;
    boost::asio::io_context* service = rdhelper::CIOService::GetIOService();
    if (!service)
        return Post(std::move(function));
    // The timer holds itself through its handler until the wait ends; the main thread is reached
    // only then, so that a registered loop that goes meanwhile drops the work.
    auto timer = std::make_shared<rdhelper::CDeadlineTimer>(*service);
    timer->ExpiresAfter(std::chrono::milliseconds(std::max<int32_t>(milliseconds, 0)));
    timer->AsyncWait([timer, function = std::move(function)](const boost::system::error_code& error) mutable {
        if (!error)
            Post(std::move(function));
    });
    return true;
}

} // namespace rdgui
