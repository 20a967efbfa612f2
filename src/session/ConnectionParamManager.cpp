#include "session/ConnectionParamManager.h"

#include "session/CConnectParam.h"
#include "login/CLogin.h"
#include "session/ISessionManager.h"
#include "login/LoginRegistry.h"

namespace rdshared {

void ConnectionParamManager::Register(const std::shared_ptr<CConnectParam>& params)
{
    std::lock_guard lock(m_lock);
    m_params.remove_if([](const std::weak_ptr<CConnectParam>& entry) { return entry.expired(); });
    m_params.push_back(params);
}

std::shared_ptr<CConnectParam> ConnectionParamManager::Find(uint32_t sessionId)
{
    {
        std::lock_guard lock(m_lock);
        for (const std::weak_ptr<CConnectParam>& entry : m_params) {
            std::shared_ptr<CConnectParam> params = entry.lock();
            if (params && params->SessionID == sessionId)
                return params;
        }
    }
    const std::shared_ptr<LoginRegistry> logins = LoginRegistry::GetInstance();
    if (!logins || logins->IsAborted() || logins->IsEmpty())
        return {};
    const std::shared_ptr<CLogin> login = logins->Find(sessionId);
    return login ? login->GetConnectParam() : nullptr;
}

void ConnectionParamManager::Clear()
{
    std::lock_guard lock(m_lock);
    m_params.clear();
}

std::size_t ConnectionParamManager::EntryCount()
{
    std::lock_guard lock(m_lock);
    return m_params.size();
}

ISessionManager::ISessionManager() : m_connectParams(std::make_shared<ConnectionParamManager>()) {}

ISessionManager::~ISessionManager() { m_connectParams->Clear(); }

std::shared_ptr<CConnectParam> ISessionManager::GetConnectParam(uint32_t sessionId)
{
    return m_connectParams->Find(sessionId);
}

} // namespace rdshared
