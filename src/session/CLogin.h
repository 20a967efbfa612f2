// The login of one session connection, as far as the rest of the session knows it: the session's
// connection parameters and its session ID. The logins of both sides derive from it.
#pragma once

#include <cstdint>
#include <memory>

namespace rdshared {

class CConnectParam;
class ISessionManager;

class CLogin {
public:
    explicit CLogin(std::weak_ptr<ISessionManager> sessionManager);
    virtual ~CLogin();
    CLogin(const CLogin&) = delete;
    CLogin& operator=(const CLogin&) = delete;

    std::shared_ptr<CConnectParam> GetConnectParam() const { return m_connectParam; }
    // 0 while the login has no connection parameters.
    uint32_t GetSessionId() const;

protected:
    std::weak_ptr<ISessionManager> m_sessionManager;
    std::shared_ptr<CConnectParam> m_connectParam;
};

} // namespace rdshared
