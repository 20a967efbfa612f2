// The manager of the interface's state objects, fed from the IPC link. Until the state objects are
// built it registers for no command and keeps no state; its operations log that they were called.
#pragma once

#include <memory>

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
};

} // namespace rdgui
