#include "gui/buddy/CNameCacheGUI.h"

#include "core/Logging.h"
#include "core/SharedInstance.h"

#include <mutex>

namespace rdgui {

namespace {
rdhelper::SharedInstance<CNameCacheGUI> nameCacheGuiInstance;
std::mutex nameCacheGuiCreateLock;
} // namespace

void CNameCacheGUI::CreateInstance()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CNameCacheGUI::CreateInstance");
    std::lock_guard lock(nameCacheGuiCreateLock);
    if (!nameCacheGuiInstance.Get())
        nameCacheGuiInstance.Set(std::shared_ptr<CNameCacheGUI>(new CNameCacheGUI));
}

std::shared_ptr<CNameCacheGUI> CNameCacheGUI::GetInstance()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CNameCacheGUI::GetInstance");
    return nameCacheGuiInstance.Get();
}

} // namespace rdgui
