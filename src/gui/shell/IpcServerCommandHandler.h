// The receiver of the service's session information (session control type 12) for the incoming
// side's session manager.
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

class IpcClientServerBaseCommandHandlerImpl;

class IpcServerCommandHandler : public rdinterprocessbase::IpcCommandHandlerBase {
public:
    static constexpr int32_t kPriority = 4;
    static constexpr uint8_t TypeSessionInformation = 12;

    // A new handler on the manager, registered with the link; the caller keeps it.
    static std::shared_ptr<IpcServerCommandHandler>
    // The request of a session's server messages goes to requestMessages (the message layer's).
    Create(const std::weak_ptr<rdshared::ISessionManager>& sessionManager,
           const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link,
           std::function<void(uint32_t sessionInformationValue)> requestMessages = {});

    explicit IpcServerCommandHandler(std::shared_ptr<IpcClientServerBaseCommandHandlerImpl> impl);
    ~IpcServerCommandHandler() override;

    bool HandleCommand(const rdhelper::BCommand& command);
    bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table) override;

private:
    const std::shared_ptr<IpcClientServerBaseCommandHandlerImpl> m_impl;
};

} // namespace rdgui
