// The process-wide list of running logins: a login is listed from its start until it ends, and a
// session manager that has no connection parameters for a session ID yet asks it for those of
// the login of that session.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

namespace rdshared {

class CLogin;

class LoginRegistry {
public:
    // Made on first use.
    static std::shared_ptr<LoginRegistry> GetInstance();

    // Ignored for an empty pointer, once aborted, or when a login of the same session ID is listed.
    void Add(const std::shared_ptr<CLogin>& login);
    void Remove(const std::weak_ptr<CLogin>& login);
    std::shared_ptr<CLogin> Find(uint32_t sessionId);
    // The logins whose connection parameters have the group flag and this group ID.
    std::list<std::shared_ptr<CLogin>> FindGroup(uint32_t groupId);
    bool IsEmpty();
    size_t Count();

    // Both end every listed login outside the lock, so that a login's own Remove cannot deadlock.
    void StopAll();
    // From then on nothing is added.
    void AbortAll();
    bool IsAborted();

private:
    std::list<std::shared_ptr<CLogin>> TakeAll();

    std::mutex m_lock;
    std::list<std::shared_ptr<CLogin>> m_logins;
    bool m_aborted = false;
};

} // namespace rdshared
