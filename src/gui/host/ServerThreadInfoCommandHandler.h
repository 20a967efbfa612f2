// Routes the service's commands for one incoming session (class 2 types 14, 15, 25 and 29, the
// session ID in parameter 252) to that session. The server-session manager makes one on the GUI's
// IPC link; a command for a session it does not know is left to the next handler.
#pragma once

#include "ipc/IpcCommandHandlerBase.h"

#include <cstdint>
#include <memory>

namespace rdinterprocessbase {
class InterProcessBase;
}

namespace rdgui {

class IFindServerThreadInfo;

class ServerThreadInfoCommandHandler : public rdinterprocessbase::IpcCommandHandlerBase,
                                       public std::enable_shared_from_this<ServerThreadInfoCommandHandler> {
public:
    static constexpr int32_t kPriority = 2;
    static constexpr uint8_t kParamSessionId = 252;

    static std::shared_ptr<ServerThreadInfoCommandHandler>
    Create(std::weak_ptr<IFindServerThreadInfo> finder, const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link);

    bool HandleCommand(const std::shared_ptr<rdhelper::BCommand>& command);
    bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command) override { return HandleCommand(command); }
    void GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table) override;

private:
    template <class T, class... Args>
    friend std::shared_ptr<T> rdinterprocessbase::MakeIpcCommandHandler(Args&&... args);
    explicit ServerThreadInfoCommandHandler(std::weak_ptr<IFindServerThreadInfo> finder);

    const std::weak_ptr<IFindServerThreadInfo> m_finder;
};

} // namespace rdgui
