// The HTTP client: a handle to the settings, the running limit, the queue of waiting requests and
// the one strand of the I/O service on which all of the client's transfers, timers and callbacks
// run. Copies share one client; it lives while a handle or an unfinished request refers to it.
#pragma once

#include "transport/HttpRequest.h"
#include "transport/HttpSettings.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/io_context_strand.hpp>

#include <memory>
#include <optional>

namespace rdasiolib {

class HttpClientImpl;

class HttpClient {
public:
    using Strand = boost::asio::io_context::strand;
    enum class Change : int32_t { RequestQueued = 0, RequestDequeued = 1 };

    // A client on a new strand of the service.
    static HttpClient Create(boost::asio::io_context& service, const HttpClientSettings& settings);
    static HttpClient Create(std::shared_ptr<Strand> strand, const HttpClientSettings& settings);

    // A new Inactive request; its own settings replace the client's six request fields.
    HttpRequest CreateRequest(const std::optional<HttpRequestSettings>& settings = std::nullopt);
    // Later attempts of every request use the new proxy.
    void SetProxy(const std::optional<rdhelper::ProxyOptions>& proxy);
    HttpClientSettings GetSettings() const;
    // Both only post to the strand: every request not yet final ends Cancelled; paused bodies go on.
    void CancelAllRequests();
    void ResumeRequestBodies();

    const std::shared_ptr<HttpClientImpl>& Impl() const { return m_impl; }

private:
    explicit HttpClient(std::shared_ptr<HttpClientImpl> impl) : m_impl(std::move(impl)) {}
    std::shared_ptr<HttpClientImpl> m_impl;
};

} // namespace rdasiolib
