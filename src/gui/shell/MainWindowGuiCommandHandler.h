// Lets the other processes act on the main window, which lives only in the GUI: show it, minimise
// it, ask whether it is visible, set the advertisement handler's start variant, and show their
// instant-support errors. Made and kept by the main window logic (CMainWindow.h).
#pragma once

#include "ipc/IpcCommandHandlerBase.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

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

    // The sender of the command as the service stamped it; the service's own carry no stamp.
    static uint32_t StampedSender(const rdhelper::BCommand& command);
    // The process a visibility question is answered to: its stamped sender, and none (nullopt)
    // when the reply type that it names is another process's.
    static std::optional<uint32_t> VisibilityAsker(const rdhelper::BCommand& command, uint8_t replyTypeParam);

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
    // On the main thread: answers every visibility request that waited, each asker once.
    void SendPendingVisibility();

    explicit MainWindowGuiCommandHandler(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link);
    ~MainWindowGuiCommandHandler() override;

private:
    // Posts the work to the main thread unless a call of that action is still pending there: a
    // burst of commands while the main thread is busy queues one call per action, not one each.
    void RunOrPostOnce(std::atomic<bool>& pending, void (MainWindowGuiCommandHandler::*work)());
    void ShowMainWindow();
    void MiniaturizeMainWindow();

    // The link the answers go through; not kept alive by its handler.
    std::weak_ptr<rdinterprocessbase::InterProcessBase> m_link;
    std::atomic<bool> m_showPending{false};
    std::atomic<bool> m_miniaturizePending{false};
    std::atomic<bool> m_visibilityPending{false};
    // The visibility requests still to answer: by the asking process type as the service stamped
    // it, its latest request (an asker that asked again waits for that answer only).
    std::mutex m_visibilityLock;
    // Askers waiting for the answer; a few kinds of process ask, so more than this many waiting
    // ones are not askers to hold.
    static constexpr std::size_t kMaxWaitingAskers = 32;
    std::map<uint32_t, uint32_t> m_visibilityRequests;
};

} // namespace rdgui
