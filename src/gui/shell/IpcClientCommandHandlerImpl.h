// The interface process's handler of the network side's session commands (IPC class 2): an
// incoming meeting connection becomes an incoming login, and the session information goes into
// the session's connection parameters.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace rdhelper {
class BCommand;
}

namespace rdshared {
class CLogin;
class ISessionManager;
class LoginServerBase;
} // namespace rdshared

namespace rdgui {

class IpcClientCommandHandlerImpl {
public:
    static constexpr uint8_t TypeIncomingConnection = 1;
    static constexpr uint8_t TypeSessionInformation = 3;
    // Each login holds a thread until its partner answers or the network side closes the session:
    // connections beyond this many running logins are not taken.
    static constexpr size_t kMaxRunningLogins = 64;

    // Makes the incoming login of a meeting connection.
    using IncomingLoginFactory =
        std::function<std::shared_ptr<rdshared::LoginServerBase>(const std::weak_ptr<rdshared::ISessionManager>&)>;
    // Releases a running controlling login's wait for its partner.
    using PartnerArrived = std::function<void(const std::shared_ptr<rdshared::CLogin>&)>;

    IpcClientCommandHandlerImpl(std::weak_ptr<rdshared::ISessionManager> sessionManager, IncomingLoginFactory factory,
                                PartnerArrived partnerArrived = {});

    // False for a command of another class or type.
    bool HandleCommand(const rdhelper::BCommand& command);

private:
    void ConnectionIncoming(const rdhelper::BCommand& command);
    void SessionInformation(const rdhelper::BCommand& command);

    std::weak_ptr<rdshared::ISessionManager> m_sessionManager;
    IncomingLoginFactory m_factory;
    PartnerArrived m_partnerArrived;
};

} // namespace rdgui
