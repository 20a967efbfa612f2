// The serving side of a remote-support session, made for a partner that connects in the
// remote-support mode or to send files. It runs the set-up conversation the partner drives: the
// request for a session with the negotiation of version and flags (answered once the partner
// subscribed to the control stream), module discovery, device information, the exchange of
// access controls, setup complete; then the module subscriptions go to its module manager (one per
// session ID, removed with the session, which shuts the modules down). A partner's confirmation
// question is answered by the local access control: allowed, asked of the local user (one box at a
// time, in Setup and Running only), or refused.
#pragma once

#include "core/BCommand.h"
#include "remotesupport/CRemoteSupportSession.h"

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace rdgui {
class RSModuleServerFactory;
}

namespace rdshared {
class CPseudoSocket;
class IMessageBox;
} // namespace rdshared

namespace rdremotesupport {

class RSModuleManager_Server;

class CSessionIncomingRemoteSupport : public CRemoteSupportSession {
public:
    // This side's protocol version; a newer partner is answered with it.
    static constexpr uint32_t kOwnProtocolVersion = 2;
    // The support kind when the partner does not ask for the edition's.
    static constexpr uint32_t kSupportKindUnnegotiated = 6;
    // A question's kind: may the partner see the desktop.
    static constexpr uint32_t kConfirmViewDesktop = 6;
    // Parameters of the set-up commands.
    static constexpr uint8_t kParamVersion = 1;
    static constexpr uint8_t kParamFlags = 2;
    static constexpr uint8_t kParamNegotiatedVersion = 3;
    static constexpr uint8_t kParamSupportKind = 4;
    static constexpr uint8_t kParamSender = 248;
    // The confirmation answer's.
    static constexpr uint8_t kParamConfirmKind = 1;
    static constexpr uint8_t kParamConfirmGranted = 2;
    static constexpr uint8_t kParamConfirmRefused = 3;
    // The partner information's flag that the login's partner flags decide the negotiation.
    static constexpr uint64_t kLoginFlagsDecide = 4;
    // The name options of the user-connected text.
    static constexpr uint32_t kNameOptions = 44;
    // The partner's name in the question's title is cut to this length.
    static constexpr std::size_t kMaxTitleNameLength = 60;

    // Makes the box that asks the local user a partner's question.
    using ConfirmationBoxMaker = std::function<std::shared_ptr<rdshared::IMessageBox>()>;

    // Empty without a socket, connection parameters or a module factory, and when the socket has
    // a remote-support session already. Lists the session in the registry (it leaves at its end),
    // arms the set-up watchdog, gives the session to its module manager and takes the socket's
    // commands.
    static std::shared_ptr<CSessionIncomingRemoteSupport> Create(const std::shared_ptr<rdshared::CPseudoSocket>& socket,
                                                                 const std::shared_ptr<rdshared::CConnectParam>& params,
                                                                 const std::shared_ptr<rdgui::RSModuleServerFactory>& factory);

    CSessionIncomingRemoteSupport(std::shared_ptr<rdshared::CConnectParam> params,
                                  std::shared_ptr<rdgui::RSModuleServerFactory> factory);
    ~CSessionIncomingRemoteSupport() override;

    std::shared_ptr<RSModuleManager_Base> GetModuleManager() const override;
    const std::shared_ptr<RSModuleManager_Server>& GetServerModuleManager() const { return m_moduleManager; }

    // A command of the partner: true for every remote-support command (class 12), and for a
    // session command (class 4) that a started module took. Never throws.
    bool ProcessCommand(const rdhelper::BCommand& command);
    bool ProcessRSCommand(const rdhelper::BCommand& command) override;
    void RemoteSupportStreamSubscribed(const rdhelper::DataStream& stream,
                                       const rdhelper::ParticipantIdentifier& subscriber, bool subscribed) override;
    // Ends the session at once, as a closed socket does.
    void End();

    // Replaces the IPC message box that asks the local user (tests give their own).
    void SetConfirmationBoxMaker(ConfirmationBoxMaker maker);
    bool IsResponseDeferred() const { return m_responseDeferred.load(); }

protected:
    // Removes the module manager, raises the end event and leaves the registry.
    bool DestroySession() override;

private:
    bool Received_RequestSession(const rdhelper::BCommand& command);
    bool Received_DiscoverModules(const rdhelper::BCommand& command);
    bool Received_SetupCompleteResponse(const rdhelper::BCommand& command);
    bool Received_SendAccessControls(const rdhelper::BCommand& command);
    bool Received_AskForConfirmation(const rdhelper::BCommand& command);
    // The display name of the command's sender, as the participant registry knows it.
    std::wstring SenderName(const rdhelper::BCommand& command) const;
    void SendConfirmationAnswer(uint32_t kind, bool granted);
    // The stored answer to the request for a session, once.
    void SendDeferredResponse();
    void SendDeviceInfo();
    bool TrySendSetupComplete();
    // The first of the edition's support kinds; 0 for an edition that has none.
    static uint32_t EditionSupportKind();

    const std::shared_ptr<RSModuleManager_Server> m_moduleManager;
    // A partner can send commands that nobody takes as fast as it likes.
    const std::unique_ptr<rdhelper::LogRepeatLimiter> m_log;
    // The answer to the request for a session, kept until the partner subscribes to the control
    // stream; the command is complete before the flag is set.
    std::mutex m_deferredLock;
    rdhelper::BCommand m_deferredResponse;
    std::atomic<bool> m_responseDeferred{false};
    std::atomic<bool> m_negotiated{false};
    std::atomic<bool> m_setupCompleteSent{false};
    std::mutex m_boxLock;
    ConfirmationBoxMaker m_boxMaker;
    // The question the local user has not answered yet; closed when the session ends.
    std::shared_ptr<rdshared::IMessageBox> m_openBox;
    boost::signals2::scoped_connection m_socketNotice;
    boost::signals2::scoped_connection m_socketCommands;
};

} // namespace rdremotesupport
