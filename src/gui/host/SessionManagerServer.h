// The manager of the incoming sessions, one per process. Until the incoming side is built it
// keeps no session: a new server session the service reports is logged and counted. It keeps
// the handler of the session information on the interface's link.
#pragma once

#include "ipc/IpcCommandHandlerBase.h"
#include "session/ISessionManager.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace rdinterprocessbase {
class InterProcessBase;
}

namespace rdgui {

class IpcServerCommandHandler;

class SessionManagerServer : public rdshared::ISessionManager, public rdinterprocessbase::IpcCommandHandlerBase {
public:
    static constexpr int32_t kPriority = 4;
    static constexpr uint8_t TypeNewServerSession = 5;
    static constexpr uint8_t kParamSessionID = 252;

    // Made on first use, on the interface's link as it is then.
    static std::shared_ptr<SessionManagerServer> getInstance();
    // A manager of its own with its handlers registered on the link (the instance is one).
    static std::shared_ptr<SessionManagerServer>
    Create(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link);
    ~SessionManagerServer() override;

    bool CreateSession(std::shared_ptr<rdshared::CPseudoSocket>, std::shared_ptr<rdshared::CConnectParam>) override
    {
        return false;
    }
    std::shared_ptr<rdshared::CServerClientBase> FindServerClientBase(uint32_t) override { return {}; }
    std::shared_ptr<rdshared::CConnectParam> GetMeetingConnectParam() override { return {}; }

    bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table) override;

    // The new server sessions the service reported so far.
    uint32_t NewServerSessionCount() const { return m_newServerSessions.load(); }
    const std::shared_ptr<IpcServerCommandHandler>& GetCommandHandler() const { return m_commandHandler; }

private:
    SessionManagerServer();

    std::shared_ptr<IpcServerCommandHandler> m_commandHandler;
    std::atomic<uint32_t> m_newServerSessions{0};
};

} // namespace rdgui
