#include "gui/widgets/RDWidgetModel.h"

#include "core/Logging.h"
#include "gui/host/CServerClientBaseGUI.h"

#include <algorithm>
#include <mutex>

namespace rdgui {

void RDWidgetModel::AddSession(const SessionWeak& session, const SessionWeak& replaced)
{
    const auto locked = session.lock();
    if (!locked || HasSession(locked))
        return;
    if (!replaced.expired())
        RemoveSession(replaced);
    {
        // Looked for again under the writer's lock: another thread may have attached it meanwhile.
        std::unique_lock lock(m_sessionLock);
        if (std::any_of(m_sessions.begin(), m_sessions.end(),
                        [&locked](const SessionWeak& entry) { return entry.lock() == locked; }))
            return;
        m_sessions.push_back(session);
    }
    const uint32_t id = locked->GetSessionID();
    if (!HasRDSessionID(id))
        AddRDSessionID(id);
    TellObserver(locked, true);
    OnSessionAdded(session);
}

void RDWidgetModel::SetSessionsObserver(SessionsObserver observer)
{
    std::lock_guard lock(m_observerLock);
    m_observer = std::move(observer);
}

void RDWidgetModel::TellObserver(const SessionPtr& session, bool added)
{
    std::lock_guard lock(m_observerLock);
    if (m_observer)
        m_observer(*this, session, added);
}

bool RDWidgetModel::RemoveSession(const SessionWeak& session)
{
    const auto locked = session.lock();
    bool found = false;
    {
        std::unique_lock lock(m_sessionLock);
        // Entries of sessions that have ended go too: nothing else would ever remove them, and a
        // widget whose sessions all ended must count as having none.
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            const auto entry = it->lock();
            if (!entry) {
                it = m_sessions.erase(it);
            } else if (!found && locked && entry == locked) {
                it = m_sessions.erase(it);
                found = true;
            } else {
                ++it;
            }
        }
    }
    if (!found)
        return false;
    const uint32_t id = locked->GetSessionID();
    if (HasRDSessionID(id))
        RemoveRDSessionID(id);
    TellObserver(locked, false);
    OnSessionRemoved(session);
    return true;
}

bool RDWidgetModel::HasSession(const SessionPtr& session) const
{
    if (!session)
        return false;
    std::shared_lock lock(m_sessionLock);
    for (const auto& entry : m_sessions)
        if (entry.lock() == session)
            return true;
    return false;
}

bool RDWidgetModel::HasSessions() const
{
    std::shared_lock lock(m_sessionLock);
    return !m_sessions.empty();
}

bool RDWidgetModel::HasSingleSession() const
{
    std::shared_lock lock(m_sessionLock);
    return m_sessions.size() == 1;
}

std::vector<RDWidgetModel::SessionPtr> RDWidgetModel::GetSessions() const
{
    std::vector<SessionPtr> sessions;
    std::shared_lock lock(m_sessionLock);
    for (const auto& entry : m_sessions)
        if (auto session = entry.lock())
            sessions.push_back(std::move(session));
    return sessions;
}

RDWidgetModel::SessionPtr RDWidgetModel::GetFirstSession() const
{
    std::shared_lock lock(m_sessionLock);
    return m_sessions.empty() ? nullptr : m_sessions.front().lock();
}

bool RDWidgetModel::HasRDSessionID(uint32_t id) const
{
    std::shared_lock lock(m_idLock);
    return m_sessionIds.count(id) != 0;
}

bool RDWidgetModel::AddRDSessionID(uint32_t id)
{
    std::unique_lock lock(m_idLock);
    if (m_sessionIds.insert(id).second)
        return true;
    lock.unlock();
    rdhelper::Log(L"IRDWidget::AddRDSessionID() Rondelmark session ID does already exist. Normal on Presenter handover.",
                  200);
    return false;
}

bool RDWidgetModel::RemoveRDSessionID(uint32_t id)
{
    std::unique_lock lock(m_idLock);
    if (m_sessionIds.erase(id) != 0)
        return true;
    lock.unlock();
    rdhelper::Log(L"IRDWidget::RemoveRDSessionID() Rondelmark session ID doesn't exist", 200);
    return false;
}

std::set<uint32_t> RDWidgetModel::GetRDSessionIDs() const
{
    std::shared_lock lock(m_idLock);
    return m_sessionIds;
}

int RDWidgetModel::GetSCBType() const
{
    return m_scbType.load();
}

int RDWidgetModel::SetSCBType(int type)
{
    m_scbType.store(type);
    return type;
}

void RDWidgetModel::StoreSCBType(int type)
{
    m_scbType.store(type);
}

} // namespace rdgui
