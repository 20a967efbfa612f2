#include "ui/CMainThreadCall.h"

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

void MainThreadLoop::Run()
{
    {
        std::lock_guard lock(m_lock);
        m_quit = false;
    }
    std::function<void()> function;
    while (TakeNext(function, true))
        if (function)
            function();
}

void MainThreadLoop::Quit()
{
    {
        std::lock_guard lock(m_lock);
        m_quit = true;
    }
    m_posted.notify_all();
}

void CMainThreadCall::SetLoop(std::shared_ptr<IMainThreadLoop> loop)
{
    std::lock_guard lock(LoopLock());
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

} // namespace rdgui
