// The tree that picks the handler of an in-process web request: a dispatcher passes a path on to
// the sub-dispatcher of its first segment ("/a/b/c": "/a", then "/b/c"); a handler dispatcher also
// looks the whole remaining path up among its factories. The window's controller builds the tree
// and keeps it for the window's life; entries may be added while requests are dispatched.
#pragma once

#include "ui/browser/HttpRequestHandlers.h"
#include "ui/browser/RequestInfo.h"

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace rdgui::BrowserUI {

class IHttpRequestHandlerFactory {
public:
    IHttpRequestHandlerFactory() = default;
    virtual ~IHttpRequestHandlerFactory() = default;
    IHttpRequestHandlerFactory(const IHttpRequestHandlerFactory&) = delete;
    IHttpRequestHandlerFactory& operator=(const IHttpRequestHandlerFactory&) = delete;

    // The path below the dispatcher that holds the factory; empty when it serves no such request.
    // Must not register entries on that dispatcher.
    virtual std::shared_ptr<IHttpRequestHandler> CreateHandler(const wchar_t* path, const SRequestInfo& request) = 0;
};

class CHttpRequestDispatcher {
public:
    CHttpRequestDispatcher() = default;
    virtual ~CHttpRequestDispatcher() = default;
    CHttpRequestDispatcher(const CHttpRequestDispatcher&) = delete;
    CHttpRequestDispatcher& operator=(const CHttpRequestDispatcher&) = delete;

    // A path of one segment is never handed to a sub-dispatcher; empty when nothing serves it.
    virtual std::shared_ptr<IHttpRequestHandler> Dispatch(const wchar_t* path, const SRequestInfo& request);

    // Inserts or replaces the segment's entry. Only a dispatcher added to itself is refused:
    // longer cycles are the caller's to avoid.
    void AddSubDispatcher(const std::wstring& segment, std::shared_ptr<CHttpRequestDispatcher> dispatcher);

private:
    std::mutex m_lock;
    std::map<std::wstring, std::shared_ptr<CHttpRequestDispatcher>, std::less<>> m_subDispatchers;
};

class CHttpRequestToHandlerDispatcher : public CHttpRequestDispatcher {
public:
    // Sub-dispatchers first; then the factory registered for the whole path.
    std::shared_ptr<IHttpRequestHandler> Dispatch(const wchar_t* path, const SRequestInfo& request) override;

    // Inserts or replaces; an empty factory is kept and skipped.
    void AddHandlerFactory(const std::wstring& path, std::shared_ptr<IHttpRequestHandlerFactory> factory);

private:
    std::shared_mutex m_lock;
    std::map<std::wstring, std::shared_ptr<IHttpRequestHandlerFactory>, std::less<>> m_factories;
};

} // namespace rdgui::BrowserUI
