#include "gui/ClientSessionManager.h"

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
    const auto session = CClient::Create(std::move(socket), std::move(params));
    {
        std::lock_guard lock(m_lock);
        m_sessions.push_back(session);
    }
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"ClientSessionManager: session %1% started") % session->GetSessionId());
    session->Start();
    return true;
}

uint32_t ClientSessionManager::CountScreenSessions()
{
    std::lock_guard lock(m_lock);
    uint32_t count = 0;
    for (const auto& session : m_sessions)
        if (IsScreenSessionMode(session->GetConnectParam()->GetConnectionMode()))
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
