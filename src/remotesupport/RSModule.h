// A module of a remote-support session, such as the send-file module: made by the session's
// module factory and kept by the session's module manager, which offers it the partner's
// commands while it runs. Module types and run states are the numbers both sides use.
#pragma once

#include <cstdint>
#include <memory>

namespace rdhelper {
class BCommand;
}

namespace rdremotesupport {

namespace RSModuleType {
constexpr uint32_t SendFile = 16;
}

namespace ModuleRunState {
constexpr uint32_t Undefined = 1;
constexpr uint32_t Initialized = 2;
constexpr uint32_t Pending = 4;
constexpr uint32_t Started = 8;
constexpr uint32_t Stopped = 16;
constexpr uint32_t Error = 32;
constexpr uint32_t Disabled = 64;
} // namespace ModuleRunState

class RSModule : public std::enable_shared_from_this<RSModule> {
public:
    explicit RSModule(uint32_t moduleType) : m_moduleType(moduleType) {}
    virtual ~RSModule() = default;
    RSModule(const RSModule&) = delete;
    RSModule& operator=(const RSModule&) = delete;

    uint32_t GetModuleType() const { return m_moduleType; }
    // A partner command (class 4) while the module runs; true when the module took it.
    virtual bool ProcessRDCommand(const rdhelper::BCommand&) { return false; }
    // The module starts: also again after it was stopped.
    virtual void OnStarted() {}
    // The module stops (unsubscribed, or the manager's shutdown): it lets go of what it holds.
    virtual void OnStopped() {}

private:
    const uint32_t m_moduleType;
};

} // namespace rdremotesupport
