#include "remotesupport/RemoteSupportSessionManager.h"

#include "core/Logging.h"
#include "remotesupport/CRemoteSupportSession.h"

#include <utility>

namespace rdremotesupport {

std::shared_ptr<RemoteSupportSessionManager> RemoteSupportSessionManager::getInstance()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"RemoteSupportSessionManager::getInstance");
    static const std::shared_ptr<RemoteSupportSessionManager> instance(new RemoteSupportSessionManager);
    return instance;
}

RemoteSupportSessionManager::~RemoteSupportSessionManager() = default;

void RemoteSupportSessionManager::RegisterSession(const std::shared_ptr<CRemoteSupportSession>& session)
{
    if (!session)
        return;
    // A replaced session goes after the lock is released.
    std::shared_ptr<CRemoteSupportSession> replaced;
    {
        std::lock_guard lock(m_lock);
        replaced = std::exchange(m_sessions[session->GetSessionID()], session);
    }
}

std::shared_ptr<CRemoteSupportSession> RemoteSupportSessionManager::FindSession(uint32_t sessionId) const
{
    std::lock_guard lock(m_lock);
    const auto found = m_sessions.find(sessionId);
    return found != m_sessions.end() ? found->second : nullptr;
}

void RemoteSupportSessionManager::RemoveSession(uint32_t sessionId, const CRemoteSupportSession* session)
{
    std::shared_ptr<CRemoteSupportSession> removed;
    {
        std::lock_guard lock(m_lock);
        const auto found = m_sessions.find(sessionId);
        if (found == m_sessions.end() || found->second.get() != session)
            return;
        removed = std::move(found->second);
        m_sessions.erase(found);
    }
}

} // namespace rdremotesupport
