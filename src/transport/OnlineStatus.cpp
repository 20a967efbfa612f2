#include "transport/OnlineStatus.h"

#include <memory>
#include <mutex>
#include <utility>

namespace rdasiolib {

namespace {

std::mutex g_listenerMutex;
std::shared_ptr<const OnlineStatusListener> g_listener;

} // namespace

void SetOnlineStatusListener(OnlineStatusListener listener)
{
    std::lock_guard lock(g_listenerMutex);
    g_listener = listener ? std::make_shared<const OnlineStatusListener>(std::move(listener)) : nullptr;
}

void ReportOnlineStatus(bool online, const std::wstring& reason)
{
    std::shared_ptr<const OnlineStatusListener> listener;
    {
        std::lock_guard lock(g_listenerMutex);
        listener = g_listener;
    }
    if (listener)
        (*listener)(online, reason);
}

} // namespace rdasiolib
