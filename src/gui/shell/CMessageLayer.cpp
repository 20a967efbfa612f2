#include "gui/shell/CMessageLayer.h"

#include "core/Logging.h"
#include "core/SharedInstance.h"

#include <mutex>

namespace rdgui {

namespace {
rdhelper::SharedInstance<CMessageLayer> messageLayerInstance;
std::mutex messageLayerCreateLock;
} // namespace

void CMessageLayer::Init()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CMessageLayer::Init");
    std::lock_guard lock(messageLayerCreateLock);
    if (!messageLayerInstance.Get())
        messageLayerInstance.Set(std::shared_ptr<CMessageLayer>(new CMessageLayer));
}

std::shared_ptr<CMessageLayer> CMessageLayer::GetInstance()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CMessageLayer::GetInstance");
    return messageLayerInstance.Get();
}

} // namespace rdgui
