// The manager of the interface's state objects, fed from the IPC link: it makes the status text's
// state object, starts (Init) and stops the states it holds, and passes the network side's GUI
// state commands to the states registered for each state ID and its status messages to the
// status text.
#pragma once

#include "ipc/IpcCommandHandlerBase.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace rdinterprocessbase {
class InterProcessBase;
}

namespace rdgui {

class CGUIState;
class CStatusTextState;

class CGUIStateManager : public rdinterprocessbase::IpcCommandHandlerBase,
                         public std::enable_shared_from_this<CGUIStateManager> {
public:
    // IPC control commands (class 1).
    static constexpr uint8_t kTypeStatusMessage = 7; // 1 text key, 2 level, 3 and 4 the arguments
    static constexpr uint8_t kTypeGuiState = 54;     // 1 state ID, 2 active (1 byte), 3 value
    static constexpr uint8_t kParamStatusKey = 1;
    static constexpr uint8_t kParamStatusLevel = 2;
    static constexpr uint8_t kParamStatusFirst = 3;
    static constexpr uint8_t kParamStatusSecond = 4;
    static constexpr uint8_t kParamStateId = 1;
    static constexpr uint8_t kParamStateActive = 2;
    static constexpr uint8_t kParamStateValue = 3;
    // Served before the main window's own status line, which still sees the status messages.
    static constexpr int32_t kPriority = -1;

    // Makes a manager for the commands of the given link (none: it hears no command).
    static std::shared_ptr<CGUIStateManager> Create(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link);

    void AddState(const std::shared_ptr<CGUIState>& state);
    // Starts every state object not yet started: each registers for what it handles.
    void AnnounceStates();
    // Stops every state object and forgets them all.
    void RemoveStates();
    void RegisterStateHandler(int32_t stateId, const std::weak_ptr<CGUIState>& handler);

    const std::shared_ptr<CStatusTextState>& GetStatusTextState() const { return m_statusText; }

    void GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table) override;
    bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;

private:
    CGUIStateManager();
    void ReceivedGuiState(const rdhelper::BCommand& command);

    struct HeldState {
        std::shared_ptr<CGUIState> state;
        bool started = false;
    };

    const std::shared_ptr<CStatusTextState> m_statusText;
    std::mutex m_lock;
    std::vector<HeldState> m_states;
    std::map<int32_t, std::vector<std::weak_ptr<CGUIState>>> m_handlers;
    // Active announcements per state ID; the handlers hear only of changes between 0 and more.
    std::map<int32_t, uint32_t> m_activeCounts;
};

} // namespace rdgui
