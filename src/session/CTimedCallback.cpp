#include "session/CTimedCallback.h"

#include "core/BCommand.h"
#include "core/ThreadHelpers.h"
#include "platform/MonotonicClock.h"

#include <algorithm>
#include <climits>

namespace rdclientbase {

void CBCommandCallback::Call(const rdhelper::BCommand& answer, ECallbackResult result)
{
    if (m_function)
        m_function(answer, result);
}

void CBCommandCallback::Answer(const rdhelper::BCommand& answer)
{
    Call(answer, CallbackAnswered);
}

void CBCommandCallback::OnTimeout()
{
    Call(rdhelper::BCommand(), CallbackTimedOut);
}

void CBCommandCallback::OnCancel()
{
    Call(rdhelper::BCommand(), CallbackFailed);
}

CTimedCallback::~CTimedCallback()
{
    Stop();
}

CallbackKey CTimedCallback::Add(int32_t group, int32_t id, std::shared_ptr<CTimedCallbackBase> callback,
                                uint32_t timeoutSeconds)
{
    if (!callback)
        return {};
    std::shared_ptr<CTimedCallbackBase> cancelled;
    CallbackKey key{id, group};
    {
        std::unique_lock lock(m_mutex);
        if (!m_stopped) {
            const uint64_t deadline =
                timeoutSeconds ? rdplatform::MonotonicClock::NowMilliseconds() + uint64_t(timeoutSeconds) * 1000 : 0;
            Entry& entry = m_entries[key];
            // The replaced callback is told, or whoever waits on it would wait for ever.
            cancelled = std::exchange(entry.callback, std::move(callback));
            if (entry.deadline != 0)
                m_deadlines.erase({entry.deadline, key});
            entry.deadline = deadline;
            if (deadline != 0)
                m_deadlines.emplace(deadline, key);
            if (!m_thread.joinable())
                m_thread = std::thread([this] { Run(); });
            // Only a deadline before the one the worker sleeps towards needs to wake it; an awake
            // worker looks at the deadlines again before it sleeps.
            if (deadline != 0 && deadline < m_sleepsUntil)
                m_wake.notify_all();
        } else {
            cancelled = std::move(callback);
            key = {};
        }
    }
    // Outside the lock, so that a cancelled callback may call into the registry.
    if (cancelled)
        cancelled->OnCancel();
    return key;
}

std::shared_ptr<CTimedCallbackBase> CTimedCallback::Take(int32_t group, int32_t id)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find({id, group});
    if (found == m_entries.end())
        return nullptr;
    // The worker is not woken: at the taken entry's deadline it finds nothing due and sleeps on.
    std::shared_ptr<CTimedCallbackBase> callback = std::move(found->second.callback);
    EraseEntry(found);
    return callback;
}

std::shared_ptr<CTimedCallbackBase> CTimedCallback::TakeAnsweredBy(int32_t group, int32_t id, uint32_t senderMask)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find({id, group});
    if (found == m_entries.end())
        return nullptr;
    const uint32_t mask = found->second.callback ? found->second.callback->GetDestinationMask() : 0;
    if (mask != 0 && (mask & senderMask) == 0)
        return nullptr;
    std::shared_ptr<CTimedCallbackBase> callback = std::move(found->second.callback);
    EraseEntry(found);
    return callback;
}

bool CTimedCallback::Erase(int32_t group, int32_t id)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find({id, group});
    if (found == m_entries.end())
        return false;
    EraseEntry(found);
    return true;
}

std::vector<std::pair<std::shared_ptr<CTimedCallbackBase>, int32_t>> CTimedCallback::GetByGroup(int32_t group) const
{
    std::vector<std::pair<std::shared_ptr<CTimedCallbackBase>, int32_t>> found;
    std::lock_guard lock(m_mutex);
    for (auto it = m_entries.lower_bound({INT32_MIN, group}); it != m_entries.end() && it->first.group == group; ++it)
        found.emplace_back(it->second.callback, it->first.id);
    return found;
}

void CTimedCallback::CancelByProcessMask(uint32_t mask)
{
    std::vector<std::shared_ptr<CTimedCallbackBase>> cancelled;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_entries.lower_bound({INT32_MIN, GroupIpcReply});
             it != m_entries.end() && it->first.group == GroupIpcReply;) {
            if ((it->second.callback->GetDestinationMask() & mask) != 0) {
                cancelled.push_back(std::move(it->second.callback));
                it = EraseEntry(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& callback : cancelled)
        callback->OnCancel();
}

void CTimedCallback::Stop()
{
    std::vector<std::shared_ptr<CTimedCallbackBase>> cancelled;
    std::thread thread;
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        for (auto& [key, entry] : m_entries)
            cancelled.push_back(std::move(entry.callback));
        m_entries.clear();
        m_deadlines.clear();
        thread = std::move(m_thread);
        m_wake.notify_all();
    }
    // Outside the lock, in key order, so that a cancelled callback may call into the registry.
    for (const auto& callback : cancelled)
        callback->OnCancel();
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
}

std::size_t CTimedCallback::Size() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

CTimedCallback& CTimedCallback::Global()
{
    static CTimedCallback registry;
    return registry;
}

CTimedCallback::Entries::iterator CTimedCallback::EraseEntry(Entries::iterator entry)
{
    if (entry->second.deadline != 0)
        m_deadlines.erase({entry->second.deadline, entry->first});
    return m_entries.erase(entry);
}

std::vector<std::shared_ptr<CTimedCallbackBase>> CTimedCallback::TakeDue(uint64_t now)
{
    std::vector<CallbackKey> keys;
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
        keys.push_back(m_deadlines.begin()->second);
        m_deadlines.erase(m_deadlines.begin());
    }
    // Those due together end in key order, whatever their deadlines.
    std::sort(keys.begin(), keys.end());
    std::vector<std::shared_ptr<CTimedCallbackBase>> due;
    due.reserve(keys.size());
    for (const CallbackKey& key : keys) {
        const auto entry = m_entries.find(key);
        due.push_back(std::move(entry->second.callback));
        m_entries.erase(entry);
    }
    return due;
}

void CTimedCallback::Run()
{
    rdhelper::SetThreadName(L"TimedCallback");
    std::unique_lock lock(m_mutex);
    while (!m_stopped) {
        const uint64_t now = rdplatform::MonotonicClock::NowMilliseconds();
        std::vector<std::shared_ptr<CTimedCallbackBase>> due = TakeDue(now);
        if (!due.empty()) {
            lock.unlock();
            for (const auto& callback : due)
                callback->OnTimeout();
            lock.lock();
            continue;
        }
        const uint64_t next = m_deadlines.empty() ? 0 : m_deadlines.begin()->first;
        std::chrono::milliseconds wait = next ? std::chrono::milliseconds(next - now) : std::chrono::hours(1);
        if (rdplatform::MonotonicClock::IsManual())
            wait = std::min<std::chrono::milliseconds>(wait, kManualClockPoll);
        m_sleepsUntil = next ? next : UINT64_MAX;
        m_wake.wait_for(lock, wait);
        m_sleepsUntil = 0;
    }
}

} // namespace rdclientbase
