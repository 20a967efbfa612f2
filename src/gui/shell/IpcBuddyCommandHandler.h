// The GUI's receiver of the account server's buddy commands (class 3), which the service relays,
// and of Control_BuddyAccountInfo (class 1, type 37), another process's question for the
// signed-in account or a contact's display name. The contacts-list root makes it on the process's
// link and keeps it.
#pragma once

#include "ipc/IpcCommandHandlerBase.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace rdhelper {
class BCommand;
}

namespace rdinterprocessbase {
class InterProcessBase;
}

namespace rdgui {

class CBListRoot;
class IBuddyCommandHandlerIpcImpl;
class InterProcessGUI;

class IpcBuddyCommandHandler : public rdinterprocessbase::IpcCommandHandlerBase {
public:
    static constexpr int32_t kPriority = 4;
    static constexpr uint8_t kControlBuddyAccountInfo = 37;
    // The buddy command types the contacts list takes over the link.
    static constexpr uint8_t kBuddyCommandTypes[] = {
        1,  6,  7,  8,  9,  10, 11, 12, 13,  14,  16,  19,  20,  21,  22,  25,  31,
        33, 40, 41, 43, 44, 45, 46, 47, 57,  58,  64,  65,  66,  70,  72,  81,  82,  85,
        86, 87, 90, 93, 99, 106, 111, 112, 120, 130, 133, 137, 139, 141, 157, 162};

    // Whether a buddy command came from the service over the verified link, not from a process
    // the service relays for.
    using SenderCheck = std::function<bool(const rdhelper::BCommand& command)>;

    // A new handler on the root, registered with the link, which it trusts for the sender; the
    // caller keeps it.
    static std::shared_ptr<IpcBuddyCommandHandler> Create(const std::shared_ptr<InterProcessGUI>& link,
                                                          const std::weak_ptr<CBListRoot>& root);
    // The same with the sender check given, for a link of another kind.
    static std::shared_ptr<IpcBuddyCommandHandler>
    Create(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link, SenderCheck fromService,
           const std::weak_ptr<CBListRoot>& root);

    IpcBuddyCommandHandler(std::shared_ptr<IBuddyCommandHandlerIpcImpl> impl, SenderCheck fromService);
    ~IpcBuddyCommandHandler() override;

    // True when handled: every buddy command (one from elsewhere than the service is dropped) and
    // the account-information request.
    bool HandleCommand(const std::shared_ptr<rdhelper::BCommand>& command);
    bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    // Buddy commands dropped because another process than the service sent them.
    uint64_t GetDroppedCount() const { return m_dropped.load(); }
    void GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table) override;

private:
    const std::shared_ptr<IBuddyCommandHandlerIpcImpl> m_impl;
    const SenderCheck m_fromService;
    std::atomic<uint64_t> m_dropped{0};
};

} // namespace rdgui
