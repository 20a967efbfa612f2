#include "core/CThread.h"

#include <utility>

namespace rdhelper {

CThread::CThread(std::function<void()> work) : m_work(std::move(work)) {}

CThread::~CThread()
{
    std::lock_guard<std::mutex> lock(m_threadLock);
    if (!m_thread.joinable())
        return;
    if (IsOwnThread())
        m_thread.detach();
    else
        m_thread.join();
}

void CThread::Start()
{
    // The thread runs its own copy of the work: the work may drop the last owner of this object.
    std::lock_guard<std::mutex> lock(m_threadLock);
    m_thread = std::thread([this, work = m_work] {
        m_threadId.store(std::this_thread::get_id());
        work();
    });
}

bool CThread::Join()
{
    if (IsOwnThread())
        return false;
    std::lock_guard<std::mutex> lock(m_threadLock);
    if (!m_thread.joinable())
        return false;
    m_thread.join();
    return true;
}

} // namespace rdhelper
