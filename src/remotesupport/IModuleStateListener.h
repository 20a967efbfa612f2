// What follows the run states of a session's modules: the interface's module connectors register
// with the module manager, which keeps them weakly and tells them of every change.
#pragma once

#include <cstdint>
#include <optional>

namespace rdremotesupport {

class IModuleStateListener {
public:
    virtual ~IModuleStateListener() = default;
    // The detail is empty for a run-state change.
    virtual void OnModuleStateChanged(uint32_t moduleType, uint32_t runState, std::optional<uint32_t> detail) = 0;
};

} // namespace rdremotesupport
