// Follows the network side's word that the connection to a participant of a session is
// interrupted or back (Session_ReconnectState), so that the camera leaves that participant out of
// its send-ahead meanwhile. Made and kept with the process's camera; the camera may go first.
#pragma once

#include "ipc/IpcCommandHandlerBase.h"

#include <cstdint>
#include <memory>

namespace rdhelper {
class BCommand;
}

namespace rdinterprocessbase {
class InterProcessBase;
}

namespace rdmultimedia {
class CCamera;
}

namespace rdgui {

class IpcCameraCommandHandler : public rdinterprocessbase::IpcCommandHandlerBase {
public:
    static constexpr int32_t kPriority = 4;
    static constexpr uint8_t kTypeReconnectState = 16;
    // True while the connection is interrupted, false once it is back.
    static constexpr uint8_t kParamInterrupted = 1;
    static constexpr uint8_t kParamParticipant = 2;

    // A new handler for the camera, registered with the link; the caller keeps it.
    static std::shared_ptr<IpcCameraCommandHandler>
    Create(const std::weak_ptr<rdmultimedia::CCamera>& camera,
           const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link);

    bool HandleCommand(const rdhelper::BCommand& command);
    bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table) override;

    void HandleIgnoreParticipant(const rdhelper::BCommand& command);

    explicit IpcCameraCommandHandler(std::weak_ptr<rdmultimedia::CCamera> camera);
    ~IpcCameraCommandHandler() override;

private:
    const std::weak_ptr<rdmultimedia::CCamera> m_camera;
};

} // namespace rdgui
