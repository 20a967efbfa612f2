// What the IPC buddy-command handler hands its two kinds of command to: the account server's
// buddy commands, and another process's question for the signed-in account or a contact's name.
#pragma once

#include <memory>

namespace rdhelper {
class BCommand;
}

namespace rdgui {

class IBuddyCommandHandlerIpcImpl {
public:
    virtual ~IBuddyCommandHandlerIpcImpl() = default;

    virtual void HandleAccountInfoRequest(const rdhelper::BCommand& request) = 0;
    virtual void HandleBuddyCommand(const std::shared_ptr<rdhelper::BCommand>& command) = 0;
};

} // namespace rdgui
