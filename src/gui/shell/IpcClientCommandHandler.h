// The receiver of the service's session commands for the controlling side's session manager:
// incoming connections, hand-overs, session information, the partner's reconnecting and the start
// of the full participant synchronisation, each passed to its implementation object.
#pragma once

#include "ipc/IpcCommandHandlerBase.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace rdinterprocessbase {
class InterProcessBase;
}

namespace rdshared {
class ISessionManager;
}

namespace rdgui {

class IpcClientCommandHandlerImpl;

class IpcClientCommandHandler : public rdinterprocessbase::IpcCommandHandlerBase {
public:
    static constexpr int32_t kPriority = 4;

    // A new handler on the manager, registered with the link; the caller keeps it.
    static std::shared_ptr<IpcClientCommandHandler>
    // The request of a session's server messages goes to requestMessages (the message layer's).
    Create(const std::weak_ptr<rdshared::ISessionManager>& sessionManager,
           const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link,
           std::function<void(uint32_t sessionInformationValue)> requestMessages = {});

    explicit IpcClientCommandHandler(std::shared_ptr<IpcClientCommandHandlerImpl> impl);
    ~IpcClientCommandHandler() override;

    // True when the command was taken.
    bool HandleCommand(const rdhelper::BCommand& command);
    bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table) override;

    const std::shared_ptr<IpcClientCommandHandlerImpl>& GetImpl() const { return m_impl; }

private:
    const std::shared_ptr<IpcClientCommandHandlerImpl> m_impl;
};

} // namespace rdgui
