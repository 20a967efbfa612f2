// The incoming side of a remote-support session that serves its modules, such as the send-file
// module a controlling user's request opens. The partner's remote-support and session commands go
// to the session's module manager (one per session ID, made with the session) once the session's
// own handling has passed them on. It ends when its pseudo socket closes or the teardown exchange
// completes: it then removes its module manager, which shuts the modules down, raises the
// session-end event (session ID, mode 10, side 3) and leaves the remote-support session manager.
// Without a set-up exchange of its own yet, it runs from its creation.
#pragma once

#include "remotesupport/CRemoteSupportSession.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <memory>

namespace rdgui {
class RSModuleServerFactory;
}

namespace rdhelper {
class BCommand;
class LogRepeatLimiter;
}

namespace rdshared {
class CPseudoSocket;
}

namespace rdremotesupport {

class RSModuleManager_Server;

class CSessionIncomingRemoteSupport : public CRemoteSupportSession {
public:
    // The support kind of a session whose partner asks for no other.
    static constexpr uint32_t kSupportKindUnnegotiated = 6;
    // The connection's feature mask while nothing is negotiated: it permits only the modules that
    // need no bit of it (the send-file module depends on the edition alone).
    static constexpr uint32_t kUnnegotiatedFeatureMask = 0;

    // Empty without a socket, connection parameters or a module factory.
    static std::shared_ptr<CSessionIncomingRemoteSupport> Create(const std::shared_ptr<rdshared::CPseudoSocket>& socket,
                                                                 const std::shared_ptr<rdshared::CConnectParam>& params,
                                                                 const std::shared_ptr<rdgui::RSModuleServerFactory>& factory);

    CSessionIncomingRemoteSupport(std::shared_ptr<rdshared::CConnectParam> params,
                                  std::shared_ptr<rdgui::RSModuleServerFactory> factory);
    ~CSessionIncomingRemoteSupport() override;

    const std::shared_ptr<rdgui::RSModuleServerFactory>& GetModuleFactory() const { return m_factory; }
    const std::shared_ptr<RSModuleManager_Server>& GetModuleManager() const { return m_moduleManager; }
    // A command of the partner: true for every remote-support command (class 12), and for a
    // session command (class 4) that a started module took.
    bool ProcessCommand(const rdhelper::BCommand& command);
    // Ends the session at once, as a closed socket does.
    void End();

protected:
    // Removes the module manager, raises the end event and leaves the manager.
    bool DestroySession() override;

private:
    std::shared_ptr<rdgui::RSModuleServerFactory> m_factory;
    const std::shared_ptr<RSModuleManager_Server> m_moduleManager;
    // A partner can send commands that nobody takes as fast as it likes.
    const std::unique_ptr<rdhelper::LogRepeatLimiter> m_log;
    boost::signals2::scoped_connection m_socketNotice;
    boost::signals2::scoped_connection m_socketCommands;
};

} // namespace rdremotesupport
