#include "gui/host/RSModuleServerFactory.h"

#include "core/Logging.h"
#include "remotesupport/CSendFileModule_Server.h"

#include <boost/format.hpp>

namespace rdgui {

std::shared_ptr<rdremotesupport::RSModule>
RSModuleServerFactory::CreateModule(uint32_t moduleType, uint64_t featureFlags,
                                    const std::shared_ptr<rdremotesupport::RSModuleManager_Base>& manager)
{
    if (moduleType == rdremotesupport::RSModuleType::SendFile)
        return std::make_shared<rdremotesupport::CSendFileModule_Server>(uint32_t(featureFlags),
                                                                         uint32_t(featureFlags >> 32), manager);
    RD_LOG(rdhelper::LogLevel::Error,
           boost::wformat(L"RSModuleManager_Server::TryCreateModule: Unknown ModuleType %1%") % moduleType);
    return nullptr;
}

} // namespace rdgui
