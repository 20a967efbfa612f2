#include "gui/host/RSModuleServerFactory.h"

#include "core/Logging.h"
#include "remotesupport/CSendFileModule_Server.h"

#include <boost/format.hpp>

namespace rdgui {

std::shared_ptr<rdremotesupport::RSModule>
RSModuleServerFactory::CreateModule(uint32_t moduleType, uint32_t value1, uint32_t value2,
                                    const std::shared_ptr<rdremotesupport::CRemoteSupportSession>& session)
{
    if (moduleType == rdremotesupport::RSModuleType::SendFile)
        return std::make_shared<rdremotesupport::CSendFileModule_Server>(value1, value2, session);
    RD_LOG(rdhelper::LogLevel::Error,
           boost::wformat(L"RSModuleManager_Server::TryCreateModule: Unknown ModuleType %1%") % moduleType);
    return nullptr;
}

} // namespace rdgui
