#include "ui/browser/HttpRequestDispatcher.h"

#include "core/Logging.h"

#include <cwchar>
#include <string_view>

namespace rdgui::BrowserUI {

std::shared_ptr<IHttpRequestHandler> CHttpRequestDispatcher::Dispatch(const wchar_t* path, const SRequestInfo& request)
{
    if (!path)
        return {};
    // A leading "/" belongs to the segment; the rest starts at the next "/".
    const wchar_t* rest = std::wcschr(path[0] == L'/' ? path + 1 : path, L'/');
    if (!rest)
        return {};
    const std::wstring_view segment(path, static_cast<std::size_t>(rest - path));
    std::shared_ptr<CHttpRequestDispatcher> next;
    {
        std::lock_guard lock(m_lock);
        const auto found = m_subDispatchers.find(segment);
        if (found == m_subDispatchers.end())
            return {};
        next = found->second;
    }
    return next->Dispatch(rest, request);
}

void CHttpRequestDispatcher::AddSubDispatcher(const std::wstring& segment,
                                              std::shared_ptr<CHttpRequestDispatcher> dispatcher)
{
    if (!dispatcher)
        return;
    if (dispatcher.get() == this) {
        RD_LOG(rdhelper::LogLevel::Error, L"CHttpRequestDispatcher::AddSubDispatcher: can't add a dispatcher as its "
                                          L"own Sub-Dispatcher, would cause recursion");
        return;
    }
    std::lock_guard lock(m_lock);
    m_subDispatchers[segment] = std::move(dispatcher);
}

std::shared_ptr<IHttpRequestHandler> CHttpRequestToHandlerDispatcher::Dispatch(const wchar_t* path,
                                                                               const SRequestInfo& request)
{
    if (auto handler = CHttpRequestDispatcher::Dispatch(path, request))
        return handler;
    if (!path)
        return {};
    std::shared_lock lock(m_lock);
    if (m_factories.empty())
        return {};
    const auto found = m_factories.find(std::wstring_view(path));
    if (found == m_factories.end() || !found->second)
        return {};
    return found->second->CreateHandler(path, request);
}

void CHttpRequestToHandlerDispatcher::AddHandlerFactory(const std::wstring& path,
                                                        std::shared_ptr<IHttpRequestHandlerFactory> factory)
{
    std::unique_lock lock(m_lock);
    m_factories[path] = std::move(factory);
}

} // namespace rdgui::BrowserUI
