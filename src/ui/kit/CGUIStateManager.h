// The manager of the interface's state objects, fed from the IPC link: it makes the status text's
// state object, registers (RegisterStates) and stops the states it holds, and passes the network
// side's GUI-state reports to the states registered for each state ID and its status texts to the
// status text. Per state ID it counts the reporters that hold the state on; the states hear only
// of changes between none and some.
#pragma once

#include "ipc/IpcCommandHandlerBase.h"

#include <boost/container/small_vector.hpp>
#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace rdhelper {
class BCommand;
class LogRepeatLimiter;
}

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
    static constexpr uint8_t kTypeStatusMessage = 7; // 1 text key, 2 priority, 3 and 4 the arguments
    static constexpr uint8_t kTypeGuiState = 54;     // 1 state ID, 2 on (1 byte), 3 detail value
    static constexpr uint8_t kParamStatusKey = 1;
    static constexpr uint8_t kParamStatusLevel = 2;
    static constexpr uint8_t kParamStatusFirst = 3;
    static constexpr uint8_t kParamStatusSecond = 4;
    static constexpr uint8_t kParamStateId = 1;
    static constexpr uint8_t kParamStateActive = 2;
    static constexpr uint8_t kParamStateValue = 3;
    // Served before the main window's own status line, which still sees the status messages.
    static constexpr int32_t kPriority = -1;
    // Reporters of the other processes that can hold one state on at once (their connection
    // steps); a peer that only ever switches a state on stops counting here.
    static constexpr int32_t kMaxReporters = 1024;

    // Makes a manager for the commands of the given link (none: it hears no command). The
    // counters start afresh whenever the link is lost: the reporters went with it, and the
    // processes report again once it is back.
    static std::shared_ptr<CGUIStateManager> Create(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link);

    // A state already held is not added again.
    void AddState(const std::shared_ptr<CGUIState>& state);
    // Lets every state not yet registered register (RegisterStates), in the order added.
    void RegisterAllStates();
    // Stops every state object and forgets them all.
    void StopAllStates();
    // A state registered twice for one ID is still called once per change.
    void RegisterState(int32_t stateId, const std::weak_ptr<CGUIState>& state);
    // Forgets every reporter: each state ID that was on is passed on as off.
    void ResetCounters();

    const std::shared_ptr<CStatusTextState>& GetStatusTextState() const { return m_statusText; }

    void GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table) override;
    bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;

    ~CGUIStateManager() override;

private:
    CGUIStateManager();
    void HandleGuiState(const rdhelper::BCommand& command);
    void HandleStatusText(const rdhelper::BCommand& command);
    // Most IDs have one or two states: no allocation per report.
    using States = boost::container::small_vector<std::shared_ptr<CGUIState>, 4>;
    States RegisteredStates(int32_t stateId);

    struct HeldState {
        std::shared_ptr<CGUIState> state;
        bool registered = false;
    };

    // Three locks, never two held at once: the states are called only after the lock is let go.
    std::mutex m_stateListLock;
    std::vector<HeldState> m_states;
    const std::shared_ptr<CStatusTextState> m_statusText;

    std::mutex m_registryLock;
    std::map<int32_t, std::list<std::weak_ptr<CGUIState>>> m_registry;

    std::mutex m_counterLock;
    std::map<int32_t, int32_t> m_counters;

    boost::signals2::scoped_connection m_linkLost;
    // Any process of the session can send what is refused here, once per command.
    const std::unique_ptr<rdhelper::LogRepeatLimiter> m_log;
};

} // namespace rdgui
