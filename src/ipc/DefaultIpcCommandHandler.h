// Absorbs the IPC commands that reach the GUI process but that no object there consumes, so the
// GUI link does not log them as not handled.
#pragma once

#include "ipc/IpcCommandHandlerBase.h"

#include <memory>

namespace rdinterprocessbase {

class InterProcessBase;

class DefaultIpcCommandHandler : public IpcCommandHandlerBase {
public:
    static constexpr int32_t kPriority = 4;

    bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    // Class 1 types 16, 57 and 73; class 2 type 28.
    void GetCommandsToRegister(IpcCommandTable& table) override;
};

// A new handler, registered with the link; the link keeps it for its own lifetime.
std::shared_ptr<DefaultIpcCommandHandler> CreateDefaultIpcCommandHandler(const std::shared_ptr<InterProcessBase>& link);

} // namespace rdinterprocessbase
