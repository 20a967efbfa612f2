#include "network/RDSessionInformationManager.h"

#include "core/Logging.h"
#include "core/RandomInRange.h"
#include "core/SharedInstance.h"
#include "network/RDSessionInformation.h"
#include "network/SessionControl.h"
#include "transport/CAcceptServer.h"

#include <boost/format.hpp>

#include <limits>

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

bool RDSessionInformationManager::Reserve(uint32_t id)
{
    std::lock_guard lock(m_MapLock);
    if (id == 0 || m_Sessions.count(id) != 0)
        return false;
    // Taken from now on, so that two creators never share an ID; the entry reads as expired
    // until the record is stored.
    m_Sessions.emplace(id, std::weak_ptr<RDSessionInformation>());
    return true;
}

std::shared_ptr<RDSessionInformation> RDSessionInformationManager::CreateSession(uint32_t requestedID)
{
    uint32_t id = requestedID;
    while (!Reserve(id))
        id = rdhelper::RandomInRange(1, std::numeric_limits<uint32_t>::max());

    std::shared_ptr<RDSessionInformation> session(new RDSessionInformation);
    session->WeakThis = session;
    session->RDSessionID = id;
    // Members are made and initialised without the lock: they may look at the registry.
    RDSessionInfoInitializerLinux initializer;
    initializer.CreateMembers(*session);
    initializer.InitializeMembers(*session);

    std::lock_guard lock(m_MapLock);
    m_Sessions[id] = session;
    return session;
}

std::pair<std::shared_ptr<RDSessionInformation>, bool> RDSessionInformationManager::FindSessionByRDSessionID(uint32_t id)
{
    std::lock_guard lock(m_MapLock);
    const auto found = m_Sessions.find(id);
    if (found == m_Sessions.end()) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"RDSessionInformationManager::FindSessionByRDSessionID(): sessionID=%1% not found") % id);
        return {nullptr, false};
    }
    return {found->second.lock(), true};
}

std::vector<std::shared_ptr<RDSessionInformation>> RDSessionInformationManager::GetSessions(int32_t osSession)
{
    std::vector<std::shared_ptr<RDSessionInformation>> sessions;
    // A record that is passed over and whose last other owner lets go meanwhile is destroyed
    // here, after the lock.
    std::vector<std::shared_ptr<RDSessionInformation>> passedOver;
    std::lock_guard lock(m_MapLock);
    for (const auto& [id, weak] : m_Sessions)
        if (auto record = weak.lock())
            (osSession == -1 || record->OSSessionID == osSession ? sessions : passedOver).push_back(std::move(record));
    return sessions;
}

void RDSessionInformationManager::EndAllSessions(uint32_t reason)
{
    // On a snapshot: ending a session must not run under the map lock.
    for (const auto& session : GetSessions(-1))
        if (session->SessionControlMember)
            session->SessionControlMember->EndSession(reason);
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
