#include "gui/host/MultipleSessionManager.h"

#include "core/Logging.h"

namespace rdgui {

std::shared_ptr<MultipleSessionManager> MultipleSessionManager::getInstance()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"MultipleSessionManager::getInstance");
    static const std::shared_ptr<MultipleSessionManager> instance(new MultipleSessionManager);
    return instance;
}

} // namespace rdgui
