#include "gui/client/ClientSessionManager.h"

#include "core/Logging.h"
#include "gui/CClient.h"
#include "session/CConnectParam.h"

#include <boost/format.hpp>

namespace rdgui {

ClientSessionManager::ClientSessionManager() = default;

ClientSessionManager::~ClientSessionManager() { StopAll(); }

bool ClientSessionManager::CreateSession(std::shared_ptr<rdshared::CPseudoSocket> socket,
                                         std::shared_ptr<rdshared::CConnectParam> params)
{
    if (!socket || !params)
        return false;
    std::vector<std::shared_ptr<CClient>> ended;
    bool handedOverAgain = false;
    bool full = false;
    {
        std::lock_guard lock(m_lock);
        // Sessions whose socket closed go now: each holds its partner's screen until then.
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            if (!(*it)->IsRunning()) {
                ended.push_back(std::move(*it));
                it = m_sessions.erase(it);
            } else {
                handedOverAgain = handedOverAgain || (*it)->GetConnectParam() == params;
                ++it;
            }
        }
        full = m_sessions.size() >= kMaxSessions;
    }
    for (const auto& gone : ended)
        gone->Stop();
    if (handedOverAgain)
        return true;
    if (full) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"ClientSessionManager: %1% sessions running, session %2% not made") % kMaxSessions %
                   params->SessionID);
        return false;
    }
    const auto session = CClient::Create(std::move(socket), std::move(params));
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"ClientSessionManager: session %1% started") % session->GetSessionId());
    // Started before it is listed, so that a session that is listed and not running has ended.
    session->Start();
    std::lock_guard lock(m_lock);
    m_sessions.push_back(session);
    return true;
}

uint32_t ClientSessionManager::CountScreenSessions()
{
    std::lock_guard lock(m_lock);
    uint32_t count = 0;
    for (const auto& session : m_sessions)
        if (session->IsRunning() && IsScreenSessionMode(session->GetConnectParam()->GetConnectionMode()))
            ++count;
    return count;
}

std::shared_ptr<CClient> ClientSessionManager::FindSession(uint32_t sessionId) const
{
    std::lock_guard lock(m_lock);
    for (const auto& session : m_sessions)
        if (session->GetSessionId() == sessionId)
            return session;
    return {};
}

void ClientSessionManager::StopAll()
{
    std::vector<std::shared_ptr<CClient>> sessions;
    {
        std::lock_guard lock(m_lock);
        sessions.swap(m_sessions);
    }
    for (const auto& session : sessions)
        session->Stop();
}

} // namespace rdgui
