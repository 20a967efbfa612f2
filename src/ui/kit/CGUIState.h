// One state object of the interface's state manager: a piece of interface state that the
// service's state commands drive, kept as a user setting that the windows observe. It holds the
// GUI states it handles (ID -> value, active) and recomputes itself on the I/O service's worker.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace rdgui {

class CGUIStateManager;

class CGUIState : public std::enable_shared_from_this<CGUIState> {
public:
    struct StateValue {
        int32_t value = 0;
        bool active = false;
        bool operator==(const StateValue&) const = default;
    };

    virtual ~CGUIState() = default;
    CGUIState(const CGUIState&) = delete;
    CGUIState& operator=(const CGUIState&) = delete;

    // At start-up: registers with the manager for the GUI-state IDs it watches and subscribes to
    // whatever else it watches.
    virtual void RegisterStates(const std::shared_ptr<CGUIStateManager>& manager) = 0;
    // At shut-down: stops its timers.
    virtual void Stop() {}
    // Recomputes what the object publishes; runs on the I/O service's worker.
    virtual void Update() = 0;

    // Value 0, inactive for an ID never set.
    StateValue GetValue(int32_t stateId) const;
    // Stores the pair, then notifies.
    void SetValue(int32_t stateId, int32_t value, bool active);
    // Queues Update to the I/O service; every call queues its own. An object not (or no longer)
    // under shared ownership is skipped and logged: it is called from change callbacks whose
    // threads a throw would end.
    void Notify();

protected:
    CGUIState() = default;

private:
    mutable std::mutex m_valueLock;
    std::map<int32_t, StateValue> m_values;
};

} // namespace rdgui
