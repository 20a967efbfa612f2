// Lets the other processes act on the main window, which lives only in the GUI: show it, minimise
// it, ask whether it is visible, set the advertisement handler's start variant, and show their
// instant-support errors. Made and kept by the main window logic (CMainWindow.h).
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

class MainWindowGuiCommandHandler : public rdinterprocessbase::IpcCommandHandlerBase,
                                    public std::enable_shared_from_this<MainWindowGuiCommandHandler> {
public:
    static constexpr int32_t kPriority = 4;
    // Claimed with no action.
    static constexpr uint8_t kTypeIgnored = 42;
    static constexpr uint8_t kTypeMainWindow = 44;
    static constexpr uint8_t kTypeInstantSupportError = 77;

    // Control_MainWindow: the action, the process type to answer, and in the answer the visibility.
    static constexpr uint8_t kParamAction = 1;
    static constexpr uint8_t kParamReplyProcessType = 2;
    static constexpr uint8_t kParamVisible = 3;
    static constexpr uint32_t kActionShow = 0;
    static constexpr uint32_t kActionStartVariant = 1;
    static constexpr uint32_t kActionQueryVisible = 2;
    static constexpr uint32_t kActionMiniaturize = 5;

    // Control_InstantSupportError
    static constexpr uint8_t kParamErrorType = 1;
    static constexpr uint8_t kParamErrorText = 2;

    // A new handler, registered with the link; the caller keeps it.
    static std::shared_ptr<MainWindowGuiCommandHandler>
    Create(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link);

    bool HandleCommand(const rdhelper::BCommand& command);
    bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table) override;

    void HandleControlMainWindow(const rdhelper::BCommand& command);
    void HandleControlInstantSupportError(const rdhelper::BCommand& command);
    // On the main thread: answers the request with whether the main window is visible.
    void SendMainWindowVisibility(uint32_t replyProcessType, uint32_t requestNumber);

    explicit MainWindowGuiCommandHandler(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link);
    ~MainWindowGuiCommandHandler() override;

private:
    // The link the answers go through; not kept alive by its handler.
    std::weak_ptr<rdinterprocessbase::InterProcessBase> m_link;
};

} // namespace rdgui
