#include "login/LoginRegistry.h"

#include "session/CConnectParam.h"
#include "login/CLogin.h"

namespace rdshared {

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
    // Checked under the lock its Remove takes: an ended login is either refused here or removed
    // after this by its own thread.
    if (m_aborted || login->HasEnded())
        return;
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
    std::list<std::shared_ptr<CLogin>> removed;
    std::lock_guard lock(m_lock);
    // Spliced out so that the last owner, if it is the entry, goes after the lock.
    for (auto it = m_logins.begin(); it != m_logins.end();) {
        const auto next = std::next(it);
        if (*it == target)
            removed.splice(removed.end(), m_logins, it);
        it = next;
    }
}

std::shared_ptr<CLogin> LoginRegistry::Find(uint32_t sessionId)
{
    std::lock_guard lock(m_lock);
    for (const std::shared_ptr<CLogin>& listed : m_logins)
        if (listed->GetSessionId() == sessionId)
            return listed;
    return {};
}

std::list<std::shared_ptr<CLogin>> LoginRegistry::FindGroup(uint32_t groupId)
{
    std::list<std::shared_ptr<CLogin>> group;
    std::lock_guard lock(m_lock);
    for (const std::shared_ptr<CLogin>& listed : m_logins) {
        const auto params = listed->GetConnectParam();
        if (params && params->GroupFlag && params->GroupID == groupId)
            group.push_back(listed);
    }
    return group;
}

bool LoginRegistry::IsEmpty()
{
    std::lock_guard lock(m_lock);
    return m_logins.empty();
}

size_t LoginRegistry::Count()
{
    std::lock_guard lock(m_lock);
    return m_logins.size();
}

std::list<std::shared_ptr<CLogin>> LoginRegistry::TakeAll()
{
    std::lock_guard lock(m_lock);
    return std::exchange(m_logins, {});
}

void LoginRegistry::StopAll()
{
    for (const std::shared_ptr<CLogin>& login : TakeAll())
        login->CloseAfterFailure();
}

void LoginRegistry::AbortAll()
{
    {
        std::lock_guard lock(m_lock);
        m_aborted = true;
    }
    StopAll();
}

bool LoginRegistry::IsAborted()
{
    std::lock_guard lock(m_lock);
    return m_aborted;
}

} // namespace rdshared
