// The interface's receiver of the service's proxy-credentials requests (control types 14 and
// 25). There is no proxy dialog yet: a request is claimed and logged, so that it is not reported as
// unhandled; the service's own time limit ends it.
#pragma once

#include "ipc/IpcCommandHandlerBase.h"

#include <memory>

namespace rdinterprocessbase {
class InterProcessBase;
}

namespace rdgui {

class ProxyControlCommandHandler : public rdinterprocessbase::IpcCommandHandlerBase {
public:
    static constexpr int32_t kPriority = 4;
    static constexpr uint8_t kControlProxyPassword = 14;
    static constexpr uint8_t kControlProxyPasswordCancel = 25;

    // A new handler, registered with the link; the caller keeps it.
    static std::shared_ptr<ProxyControlCommandHandler> Create(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link);

    bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table) override;
};

} // namespace rdgui
