// The controlling side's handling of the service's session commands: an incoming meeting
// connection becomes an incoming login, a hand-over gives the session with its connection
// parameters to the client session manager, and the partner's reconnecting and the start of the
// full participant synchronisation go to the session. The session information is the base's.
#pragma once

#include "gui/shell/IIpcClientCommandHandlerImpl.h"
#include "gui/shell/IpcClientServerBaseCommandHandlerImpl.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace rdshared {
class CConnectParam;
class CLogin;
class LoginServerBase;
} // namespace rdshared

namespace rdgui {

class SessionManagerClient;

class IpcClientCommandHandlerImpl : public IIpcClientCommandHandlerImpl,
                                    public IpcClientServerBaseCommandHandlerImpl {
public:
    static constexpr uint8_t TypeConnectionIncoming = 1;
    static constexpr uint8_t TypeSessionChangeMode = 3;
    static constexpr uint8_t TypeSessionEnd = 4;
    static constexpr uint8_t TypeSessionInformation = 12;
    static constexpr uint8_t TypePartnerReconnecting = 16;
    static constexpr uint8_t TypeFullSynchronisationStarted = 17;
    // Connection incoming: the meeting flag and the partner's arrival at a running login.
    static constexpr uint8_t kParamMeeting = 14;
    static constexpr uint8_t kParamPartnerArrived = 19;
    // Partner reconnecting: the flag (true while reconnecting) and the participant.
    static constexpr uint8_t kParamReconnecting = 1;
    static constexpr uint8_t kParamParticipant = 2;
    // Each login holds a thread until its partner answers or the network side closes the session:
    // connections beyond this many running logins are not taken.
    static constexpr size_t kMaxRunningLogins = 64;

    // Makes the incoming login of a meeting connection.
    using IncomingLoginFactory =
        std::function<std::shared_ptr<rdshared::LoginServerBase>(const std::weak_ptr<rdshared::ISessionManager>&)>;
    // Releases a running controlling login's wait for its partner.
    using PartnerArrived = std::function<void(const std::shared_ptr<rdshared::CLogin>&)>;

    // The manager is the client session manager when it is one; hand-overs, reconnects and
    // synchronisation need it, incoming logins and session information do not.
    IpcClientCommandHandlerImpl(std::weak_ptr<rdshared::ISessionManager> sessionManager, IncomingLoginFactory factory,
                                PartnerArrived partnerArrived = {}, SessionMessagesRequest requestMessages = {});
    ~IpcClientCommandHandlerImpl() override;

    // False for a command of another class or type (session end is taken and does nothing).
    bool HandleCommand(const rdhelper::BCommand& command);

    void HandleSessionEnd(const rdhelper::BCommand& command) override;
    void HandleFullSynchronisationStarted(const rdhelper::BCommand& command) override;
    void HandlePartnerReconnecting(const rdhelper::BCommand& command) override;
    void SessionChangeMode(const rdhelper::BCommand& command) override;
    void HandleConnectionIncoming(const rdhelper::BCommand& command) override;

    // The values of a hand-over, written into the session's connection parameters.
    static void FillFromHandOver(const rdhelper::BCommand& command, rdshared::CConnectParam& params);

private:
    std::weak_ptr<SessionManagerClient> m_clientManager;
    IncomingLoginFactory m_factory;
    PartnerArrived m_partnerArrived;
};

} // namespace rdgui
