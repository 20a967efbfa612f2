#include "ui/browser/HttpRequestDispatcher.h"

#include "core/Logging.h"

#include <wchar.h>

#include <cwchar>
#include <string_view>

namespace rdgui::BrowserUI {

const wchar_t* CHttpRequestDispatcher::SegmentEnd(const wchar_t* path)
{
    const wchar_t* start = path[0] == L'/' ? path + 1 : path;
    const wchar_t* slash = std::wcschr(start, L'/');
    return slash ? slash : start + std::wcslen(start);
}

std::shared_ptr<IHttpRequestHandler> CHttpRequestDispatcher::Dispatch(const wchar_t* path, const SRequestInfo& request)
{
    if (!path)
        return {};
    const wchar_t* rest = SegmentEnd(path);
    return *rest ? DispatchBelow(path, rest, request) : nullptr;
}

std::shared_ptr<IHttpRequestHandler> CHttpRequestDispatcher::DispatchBelow(const wchar_t* path, const wchar_t* rest,
                                                                           const SRequestInfo& request)
{
    const auto* next = m_subDispatchers.Find(std::wstring_view(path, static_cast<std::size_t>(rest - path)));
    return next ? (*next)->Dispatch(rest, request) : nullptr;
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
    m_subDispatchers.InsertOrReplace(segment, std::move(dispatcher));
}

std::shared_ptr<IHttpRequestHandler> CHttpRequestToHandlerDispatcher::Dispatch(const wchar_t* path,
                                                                               const SRequestInfo& request)
{
    if (!path)
        return {};
    // Sub-dispatchers win; a path of one segment, the common case, is then whole at its end.
    const wchar_t* end = SegmentEnd(path);
    if (*end) {
        if (auto handler = DispatchBelow(path, end, request))
            return handler;
        end += std::wcslen(end);
    }
    if (m_factories.Empty())
        return {};
    const auto* factory = m_factories.Find(std::wstring_view(path, static_cast<std::size_t>(end - path)));
    return factory && *factory ? (*factory)->CreateHandler(path, request) : nullptr;
}

void CHttpRequestToHandlerDispatcher::AddHandlerFactory(const std::wstring& path,
                                                        std::shared_ptr<IHttpRequestHandlerFactory> factory)
{
    m_factories.InsertOrReplace(path, std::move(factory));
}

} // namespace rdgui::BrowserUI
