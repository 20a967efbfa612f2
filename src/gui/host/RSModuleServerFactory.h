// The module factory of an incoming remote-support session: what makes the session's modules on
// the incoming side. It makes only the send-file module.
#pragma once

#include "remotesupport/IRSModuleFactory.h"

namespace rdgui {

class RSModuleServerFactory : public rdremotesupport::IRSModuleFactory {
public:
    RSModuleServerFactory() = default;
    ~RSModuleServerFactory() override = default;
    RSModuleServerFactory(const RSModuleServerFactory&) = delete;
    RSModuleServerFactory& operator=(const RSModuleServerFactory&) = delete;

    // The receiving send-file module for type 16; empty, and logged, for any other type.
    std::shared_ptr<rdremotesupport::RSModule>
    CreateModule(uint32_t moduleType, uint64_t featureFlags,
                 const std::shared_ptr<rdremotesupport::RSModuleManager_Base>& manager) override;
};

} // namespace rdgui
