// Tells the user why a session ended when it was not their own doing: removed from the session,
// or refused by a locked meeting. Other handlers of the session's end act on it as well. Made and
// kept by the controlling side's session manager.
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

namespace rdgui {

class IpcSessionEndMessageHandler : public rdinterprocessbase::IpcCommandHandlerBase {
public:
    static constexpr int32_t kPriority = 4;
    static constexpr uint8_t kTypeSessionTerminate = 4;
    static constexpr uint8_t kParamReason = 7;
    // The reasons that show a box.
    static constexpr uint32_t kReasonKicked = 23;
    static constexpr uint32_t kReasonLockedMeeting = 27;

    // A new handler, registered with the link; the caller keeps it.
    static std::shared_ptr<IpcSessionEndMessageHandler>
    Create(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link);

    bool HandleCommand(const rdhelper::BCommand& command);
    bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table) override;

    void ShowSessionEndMessage(const rdhelper::BCommand& command);

    IpcSessionEndMessageHandler();
    ~IpcSessionEndMessageHandler() override;
};

} // namespace rdgui
