// The work of the IPC buddy-command handler: buddy commands go to the receiver on the main thread,
// in the order they came; the account-information request is answered at once from the
// contacts-list root, to the process type the request names.
#pragma once

#include "gui/shell/IBuddyCommandHandlerIpcImpl.h"

#include <cstdint>
#include <memory>

namespace rdinterprocessbase {
class InterProcessBase;
}

namespace rdgui {

class CBListRoot;

class IpcBuddyCommandHandlerImpl : public IBuddyCommandHandlerIpcImpl {
public:
    // Control_BuddyAccountInfo request.
    static constexpr uint8_t kParamAnswerProcessType = 1; // u32
    static constexpr uint8_t kParamContactAccountId = 2;  // u32, 0 or absent: the signed-in account
    static constexpr uint8_t kParamFallbackName = 3;      // text
    // Its answer.
    static constexpr uint8_t kParamAccountId = 2;     // u32, signed-in account
    static constexpr uint8_t kParamDisplayName = 3;   // text, signed-in account
    static constexpr uint8_t kParamName = 4;          // text: the account's name, or the contact's display name

    IpcBuddyCommandHandlerImpl(std::weak_ptr<rdinterprocessbase::InterProcessBase> link, std::weak_ptr<CBListRoot> root);

    void HandleAccountInfoRequest(const rdhelper::BCommand& request) override;
    void HandleBuddyCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;

private:
    const std::weak_ptr<rdinterprocessbase::InterProcessBase> m_link;
    const std::weak_ptr<CBListRoot> m_root;
};

} // namespace rdgui
