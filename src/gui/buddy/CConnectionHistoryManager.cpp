#include "gui/buddy/CConnectionHistoryManager.h"

#include "core/Logging.h"

namespace rdgui {

std::shared_ptr<CConnectionHistoryManager> CConnectionHistoryManager::GetInstance()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CConnectionHistoryManager::GetInstance");
    static const std::shared_ptr<CConnectionHistoryManager> instance(new CConnectionHistoryManager);
    return instance;
}

} // namespace rdgui
