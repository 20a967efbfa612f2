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
    virtual ~CGUIState() = default;
    CGUIState(const CGUIState&) = delete;
    CGUIState& operator=(const CGUIState&) = delete;

    // At start-up: registers with the manager for the states it handles.
    virtual void Init(const std::shared_ptr<CGUIStateManager>& manager) = 0;
    // At shut-down.
    virtual void Stop() {}
    // Recomputes what the object publishes; runs on the I/O service's worker.
    virtual void Update() = 0;

    // False (value 0) for a state never set.
    bool GetStateValue(int32_t stateId, int32_t& value) const;
    void SetState(int32_t stateId, int32_t value, bool active);
    // Queues Update to the I/O service. An object already being destroyed is skipped and logged.
    void PostUpdate();

protected:
    CGUIState() = default;

private:
    struct StateRecord {
        int32_t value = 0;
        bool active = false;
    };

    mutable std::recursive_mutex m_lock;
    std::map<int32_t, StateRecord> m_states;
};

} // namespace rdgui
