// The tree that picks the handler of an in-process web request: a dispatcher passes a path on to
// the sub-dispatcher of its first segment ("/a/b/c": "/a", then "/b/c"); a handler dispatcher also
// looks the whole remaining path up among its factories. The window's controller builds the tree
// and keeps it for the window's life; entries may be added while requests are dispatched, and an
// entry replaced while a request passes through it lives until its dispatcher goes.
#pragma once

#include "ui/browser/HttpRequestHandlers.h"
#include "ui/browser/RequestInfo.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace rdgui::BrowserUI {

class IHttpRequestHandlerFactory {
public:
    IHttpRequestHandlerFactory() = default;
    virtual ~IHttpRequestHandlerFactory() = default;
    IHttpRequestHandlerFactory(const IHttpRequestHandlerFactory&) = delete;
    IHttpRequestHandlerFactory& operator=(const IHttpRequestHandlerFactory&) = delete;

    // The path below the dispatcher that holds the factory; empty when it serves no such request.
    virtual std::shared_ptr<IHttpRequestHandler> CreateHandler(const wchar_t* path, const SRequestInfo& request) = 0;
};

// A table that requests read without a lock: a registration publishes a new copy, and every earlier
// copy (with what it holds) stays until the table goes, so a reader's entry never goes under it.
// Tables get a handful of entries, once, when their window is built. Keys are ordered by length,
// then by their characters, so that a lookup compares the text of a key of the same length only.
template <class Value>
class RegistrationTable {
public:
    RegistrationTable() : m_current(m_versions.emplace_back(std::make_unique<Entries>()).get()) {}

    // Null when absent.
    const Value* Find(std::wstring_view key) const
    {
        const Entries& entries = *m_current.load(std::memory_order_acquire);
        const auto found = std::lower_bound(entries.begin(), entries.end(), key, Before);
        return found != entries.end() && found->first == key ? &found->second : nullptr;
    }
    bool Empty() const { return m_current.load(std::memory_order_acquire)->empty(); }

    void InsertOrReplace(const std::wstring& key, Value value)
    {
        std::lock_guard lock(m_writeLock);
        auto next = std::make_unique<Entries>(*m_current.load(std::memory_order_relaxed));
        const auto found = std::lower_bound(next->begin(), next->end(), std::wstring_view(key), Before);
        if (found != next->end() && found->first == key)
            found->second = std::move(value);
        else
            next->emplace(found, key, std::move(value));
        m_current.store(next.get(), std::memory_order_release);
        m_versions.push_back(std::move(next));
    }

private:
    using Entries = std::vector<std::pair<std::wstring, Value>>;

    static bool Before(const std::pair<std::wstring, Value>& entry, std::wstring_view key)
    {
        return entry.first.size() != key.size() ? entry.first.size() < key.size() : std::wstring_view(entry.first) < key;
    }

    std::mutex m_writeLock;
    std::vector<std::unique_ptr<Entries>> m_versions;
    std::atomic<const Entries*> m_current;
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

protected:
    // The "/" that ends the path's first segment (a leading "/" belongs to it), or the path's end.
    static const wchar_t* SegmentEnd(const wchar_t* path);
    // The sub-dispatcher of the segment before rest, with rest.
    std::shared_ptr<IHttpRequestHandler> DispatchBelow(const wchar_t* path, const wchar_t* rest,
                                                       const SRequestInfo& request);

private:
    RegistrationTable<std::shared_ptr<CHttpRequestDispatcher>> m_subDispatchers;
};

class CHttpRequestToHandlerDispatcher : public CHttpRequestDispatcher {
public:
    // Sub-dispatchers first; then the factory registered for the whole path.
    std::shared_ptr<IHttpRequestHandler> Dispatch(const wchar_t* path, const SRequestInfo& request) override;

    // Inserts or replaces; an empty factory is kept and skipped.
    void AddHandlerFactory(const std::wstring& path, std::shared_ptr<IHttpRequestHandlerFactory> factory);

private:
    RegistrationTable<std::shared_ptr<IHttpRequestHandlerFactory>> m_factories;
};

} // namespace rdgui::BrowserUI
