// Makes the modules of a remote-support session when its module manager asks for one: the
// interface supplies it, since a module's questions and notices are the interface's.
#pragma once

#include <cstdint>
#include <memory>

namespace rdremotesupport {

class RSModule;
class RSModuleManager_Base;

class IRSModuleFactory {
public:
    virtual ~IRSModuleFactory() = default;
    // The module of the type with this side's feature flags for it, kept by the manager (the
    // module holds it weakly); empty for a type the factory does not make.
    virtual std::shared_ptr<RSModule> CreateModule(uint32_t moduleType, uint64_t featureFlags,
                                                   const std::shared_ptr<RSModuleManager_Base>& manager) = 0;
};

} // namespace rdremotesupport
