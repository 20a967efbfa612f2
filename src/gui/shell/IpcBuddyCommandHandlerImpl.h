// The work of the IPC buddy-command handler: buddy commands go to the receiver on the main thread,
// in the order they came; the account-information request is answered at once from the
// contacts-list root, to the process type the request names.
#pragma once

#include "gui/shell/IBuddyCommandHandlerIpcImpl.h"
#include "gui/shell/WaitingBacklog.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace rdinterprocessbase {
class InterProcessBase;
}

namespace rdgui {

class CBListRoot;

// What may wait for the main thread: the server can send lists of 64 MiB faster than the main
// thread loads them. Beyond either bound a buddy command is dropped and counted.
struct BuddyCommandBacklog {
    uint64_t maxBytes = 256ull << 20;
    uint32_t maxCommands = 100000;
};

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

    using Backlog = BuddyCommandBacklog;

    IpcBuddyCommandHandlerImpl(std::weak_ptr<rdinterprocessbase::InterProcessBase> link, std::weak_ptr<CBListRoot> root,
                               Backlog backlog = {});

    void HandleAccountInfoRequest(const rdhelper::BCommand& request) override;
    void HandleBuddyCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    // Buddy commands dropped because too much waited for the main thread.
    uint64_t GetOverflowCount() const { return m_waiting.Overflows(); }

private:
    const std::weak_ptr<rdinterprocessbase::InterProcessBase> m_link;
    const std::weak_ptr<CBListRoot> m_root;
    WaitingBacklog m_waiting;
};

} // namespace rdgui
