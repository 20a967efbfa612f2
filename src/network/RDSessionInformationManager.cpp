#include "network/RDSessionInformationManager.h"

#include "core/SharedInstance.h"
#include "transport/CAcceptServer.h"

namespace rdnetwork {

namespace {
rdhelper::SharedInstance<RDSessionInformationManager> g_Manager;
std::once_flag g_Created;
} // namespace

void RDSessionInformationManager::CreateInstance()
{
    std::call_once(g_Created, [] { g_Manager.Set(std::make_shared<RDSessionInformationManager>()); });
}

std::shared_ptr<RDSessionInformationManager> RDSessionInformationManager::GetInstance()
{
    return g_Manager.Get();
}

std::vector<std::shared_ptr<RDSessionInformation>> RDSessionInformationManager::GetSessions(int32_t)
{
    std::vector<std::shared_ptr<RDSessionInformation>> sessions;
    std::lock_guard lock(m_MapLock);
    for (const auto& [id, weak] : m_Sessions)
        if (auto record = weak.lock())
            sessions.push_back(std::move(record));
    return sessions;
}

void RDSessionInformationManager::EndAllSessions(uint32_t)
{
    // No record has a session control yet.
    (void)GetSessions(-1);
}

void RDSessionInformationManager::Shutdown()
{
    rdasiolib::CAcceptServer::StopAllAcceptServers();
    std::lock_guard lock(m_MapLock);
    m_Sessions.clear();
}

void RDSessionInformationManager::ClearAcceptServers()
{
    rdasiolib::CAcceptServer::RemoveAllAcceptServers();
}

} // namespace rdnetwork
