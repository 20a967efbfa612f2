#include "session/LoginRegistry.h"

#include "session/CConnectParam.h"
#include "session/CLogin.h"

namespace rdshared {

CLogin::CLogin(std::weak_ptr<ISessionManager> sessionManager) : m_sessionManager(std::move(sessionManager)) {}

CLogin::~CLogin() = default;

uint32_t CLogin::GetSessionId() const { return m_connectParam ? m_connectParam->SessionID : 0; }

std::shared_ptr<LoginRegistry> LoginRegistry::GetInstance()
{
    static const std::shared_ptr<LoginRegistry> instance = std::make_shared<LoginRegistry>();
    return instance;
}

void LoginRegistry::Add(const std::shared_ptr<CLogin>& login)
{
    if (!login)
        return;
    std::lock_guard lock(m_lock);
    for (const std::shared_ptr<CLogin>& listed : m_logins)
        if (listed->GetSessionId() == login->GetSessionId())
            return;
    m_logins.push_back(login);
}

void LoginRegistry::Remove(const std::weak_ptr<CLogin>& login)
{
    const std::shared_ptr<CLogin> target = login.lock();
    if (!target)
        return;
    std::lock_guard lock(m_lock);
    m_logins.remove(target);
}

std::shared_ptr<CLogin> LoginRegistry::Find(uint32_t sessionId)
{
    std::lock_guard lock(m_lock);
    for (const std::shared_ptr<CLogin>& listed : m_logins)
        if (listed->GetSessionId() == sessionId)
            return listed;
    return {};
}

bool LoginRegistry::IsEmpty()
{
    std::lock_guard lock(m_lock);
    return m_logins.empty();
}

} // namespace rdshared
