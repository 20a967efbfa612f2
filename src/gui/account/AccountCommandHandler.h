// Takes the account servers' own commands to the signed-in account (re-login, session ended)
// from the IPC link and hands them to the account on its dispatcher's thread.
#pragma once

#include "core/ByteArrayTuple.h"
#include "ipc/IpcCommandHandlerBase.h"

#include <functional>
#include <memory>

namespace rdclientbase {
class IDispatcher;
}

namespace rdguibackend::Detail {

class AccountCommandHandler;
std::shared_ptr<AccountCommandHandler> CreateAccountCommandHandler(
    const std::shared_ptr<rdclientbase::IDispatcher>& dispatcher);

class AccountCommandHandler : public rdinterprocessbase::IpcCommandHandlerBase,
                              public std::enable_shared_from_this<AccountCommandHandler> {
public:
    static constexpr uint8_t kTypeSessionEnded = 99;
    static constexpr uint8_t kTypeRelogin = 106;

    explicit AccountCommandHandler(std::shared_ptr<rdclientbase::IDispatcher> dispatcher);

    // Installed on the dispatcher's thread, read there when each command is handled.
    void SetReloginHandler(std::function<void()> handler);
    void SetSessionEndedHandler(std::function<void(const rdhelper::ByteArrayTuple& token)> handler);

    // False without a dispatcher; otherwise posts the handling and returns true.
    bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table) override;

private:
    friend std::shared_ptr<AccountCommandHandler> CreateAccountCommandHandler(
        const std::shared_ptr<rdclientbase::IDispatcher>& dispatcher);

    void Dispatch(const std::shared_ptr<rdhelper::BCommand>& command);

    // Set by the factory for the GUI link: only the service's commands are taken.
    std::function<bool(const rdhelper::BCommand&)> m_fromService;

    std::shared_ptr<rdclientbase::IDispatcher> m_dispatcher;
    std::function<void()> m_relogin;
    std::function<void(const rdhelper::ByteArrayTuple&)> m_sessionEnded;
};

// Empty when the process has no IPC object; otherwise registered for its two commands.
std::shared_ptr<AccountCommandHandler> CreateAccountCommandHandler(
    const std::shared_ptr<rdclientbase::IDispatcher>& dispatcher);

} // namespace rdguibackend::Detail
