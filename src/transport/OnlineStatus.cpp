#include "transport/OnlineStatus.h"

#include <memory>
#include <mutex>
#include <utility>

namespace rdasiolib {

namespace {

std::mutex g_listenerMutex;
std::shared_ptr<const OnlineStatusListener> g_listener;

// Longer than any host name and port with the words around them.
constexpr std::size_t kMaxReasonLength = 400;

// The reason names hosts that the master's answers give: it reaches a terminal as plain text,
// with no control characters (escape sequences) and of bounded length.
std::wstring Printable(const std::wstring& reason)
{
    std::wstring text = reason.substr(0, kMaxReasonLength);
    for (wchar_t& c : text)
        if (c < 0x20 || (c >= 0x7f && c < 0xa0))
            c = L'?';
    if (reason.size() > kMaxReasonLength)
        text += L"...";
    return text;
}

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
        (*listener)(online, Printable(reason));
}

} // namespace rdasiolib
