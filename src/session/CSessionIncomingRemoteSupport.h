// The incoming side of a remote-support session that serves its modules, such as the send-file
// module a controlling user's request opens. It ends when its pseudo socket closes: it then raises
// the session-end event (session ID, mode 10, side 3) and leaves the remote-support session manager.
#pragma once

#include "session/CRemoteSupportSession.h"

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <cstdint>
#include <memory>

namespace rdgui {
class RSModuleServerFactory;
}

namespace rdshared {
class CPseudoSocket;
}

namespace rdremotesupport {

class CSessionIncomingRemoteSupport : public CRemoteSupportSession {
public:
    // The side this session is on, as its end event says.
    static constexpr uint32_t kSideRemoteSupport = 3;

    // Empty without a socket, connection parameters or a module factory.
    static std::shared_ptr<CSessionIncomingRemoteSupport> Create(const std::shared_ptr<rdshared::CPseudoSocket>& socket,
                                                                 const std::shared_ptr<rdshared::CConnectParam>& params,
                                                                 const std::shared_ptr<rdgui::RSModuleServerFactory>& factory);

    CSessionIncomingRemoteSupport(std::shared_ptr<rdshared::CConnectParam> params,
                                  std::shared_ptr<rdgui::RSModuleServerFactory> factory);
    ~CSessionIncomingRemoteSupport() override;

    const std::shared_ptr<rdgui::RSModuleServerFactory>& GetModuleFactory() const { return m_factory; }
    // Raises the end event and leaves the manager; once.
    void End();

private:
    std::shared_ptr<rdgui::RSModuleServerFactory> m_factory;
    boost::signals2::scoped_connection m_socketNotice;
    std::atomic<bool> m_ended{false};
};

} // namespace rdremotesupport
