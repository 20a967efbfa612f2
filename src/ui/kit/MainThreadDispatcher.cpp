#include "ui/kit/MainThreadDispatcher.h"

#include "core/Logging.h"
#include "ui/kit/CMainThreadCall.h"

#include <utility>

namespace rdgui {

std::shared_ptr<MainThreadDispatcher> MainThreadDispatcher::GetInstance()
{
    static const auto instance = std::make_shared<MainThreadDispatcher>();
    return instance;
}

void MainThreadDispatcher::Post(std::function<void()> function)
{
    if (!CMainThreadCall::Post(std::move(function)))
        RD_LOG(rdhelper::LogLevel::Error, L"MainThreadDispatcher::Post(): MainThreadCall is dead!");
}

} // namespace rdgui
