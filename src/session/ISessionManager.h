// What a session manager offers the sessions it creates: finding a session object and the
// connection parameters of a session ID. Each manager owns the registry of its sessions'
// connection parameters; the controlling and the incoming side implement the rest.
#pragma once

#include <cstdint>
#include <memory>

namespace rdshared {

class CConnectParam;
class CPseudoSocket;
class CServerClientBase;
class ConnectionParamManager;

class IFindServerClientBase {
public:
    virtual ~IFindServerClientBase() = default;
    virtual std::shared_ptr<CServerClientBase> FindServerClientBase(uint32_t sessionId) = 0;
};

class IConnectionParamForSession {
public:
    virtual ~IConnectionParamForSession() = default;
    virtual std::shared_ptr<CConnectParam> GetConnectParam(uint32_t sessionId) = 0;
};

class ISessionManager : public IFindServerClientBase, public IConnectionParamForSession {
public:
    ISessionManager();
    // Empties the registry.
    ~ISessionManager() override;

    // The registry's lookup.
    std::shared_ptr<CConnectParam> GetConnectParam(uint32_t sessionId) override;
    virtual bool CreateSession(std::shared_ptr<CPseudoSocket> socket, std::shared_ptr<CConnectParam> params) = 0;
    virtual std::shared_ptr<CConnectParam> GetMeetingConnectParam() = 0;

    const std::shared_ptr<ConnectionParamManager>& GetConnectionParamManager() const { return m_connectParams; }

private:
    std::shared_ptr<ConnectionParamManager> m_connectParams;
};

} // namespace rdshared
