// Makes the modules of a remote-support session when its module manager asks for one: the
// interface supplies it, since a module's questions and notices are the interface's.
#pragma once

#include <cstdint>
#include <memory>

namespace rdremotesupport {

class CRemoteSupportSession;
class RSModule;

class IRSModuleFactory {
public:
    virtual ~IRSModuleFactory() = default;
    // The module of the type, made with the manager's two values for it; empty for a type the
    // factory does not make.
    virtual std::shared_ptr<RSModule> CreateModule(uint32_t moduleType, uint32_t value1, uint32_t value2,
                                                   const std::shared_ptr<CRemoteSupportSession>& session) = 0;
};

} // namespace rdremotesupport
