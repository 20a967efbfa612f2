// The manager of the interface's state objects, fed from the IPC link. Until the service's state
// commands are handled it registers for no command; it keeps the states it is given until
// RemoveStates.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace rdinterprocessbase {
class InterProcessBase;
}

namespace rdgui {

class CGUIState;

class CGUIStateManager {
public:
    // Makes a manager for the commands of the given link.
    static std::shared_ptr<CGUIStateManager> Create(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link);

    void AddState(const std::shared_ptr<CGUIState>& state);
    // Has every state object register itself with the manager.
    void AnnounceStates();
    // Has every state object unregister and forgets them all.
    void RemoveStates();

private:
    CGUIStateManager() = default;

    std::mutex m_lock;
    std::vector<std::shared_ptr<CGUIState>> m_states;
};

} // namespace rdgui
