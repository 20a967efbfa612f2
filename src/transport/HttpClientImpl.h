// The client behind an HttpClient handle: its settings, every request it made, the running limit,
// the queue of waiting requests in start order, the requests waiting out a retry delay and the
// curl multi wrapper its ordinary transfers share. Bookkeeping runs on the strand; only the set
// of new requests and the settings are touched from other threads, each under its own lock.
#pragma once

#include "transport/HttpClient.h"

#include <boost/signals2/signal.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <set>

namespace rdasiolib {

class CurlMultiShared;
class HttpRequestImpl;

class HttpClientImpl {
public:
    using Strand = boost::asio::io_context::strand;
    using WeakRequest = std::weak_ptr<HttpRequestImpl>;
    using RequestSet = std::set<WeakRequest, std::owner_less<WeakRequest>>;

    // Made with the deleter that posts Delete to the strand.
    static std::shared_ptr<HttpClientImpl> Create(std::shared_ptr<Strand> strand, const HttpClientSettings& settings);
    HttpClientImpl(const HttpClientImpl&) = delete;
    HttpClientImpl& operator=(const HttpClientImpl&) = delete;

    std::shared_ptr<HttpRequestImpl> CreateRequest(const std::optional<HttpRequestSettings>& settings);
    void SetProxy(const std::optional<rdhelper::ProxyOptions>& proxy);
    HttpClientSettings GetSettings() const;
    void CancelAllRequests();
    void ResumeRequestBodies();
    const std::shared_ptr<Strand>& GetStrand() const { return m_strand; }

    // On the strand, from the requests.
    void EnqueueRequest(const WeakRequest& request);
    void RequestDone(const WeakRequest& request);
    void WaitForRetry(const WeakRequest& request);
    void RetryDelayElapsed(const WeakRequest& request);
    std::shared_ptr<CurlMultiShared> GetCurlMulti();

    boost::signals2::signal<void(HttpClient::Change)>& ChangeSignal() { return m_changed; }
    // For tests, on the strand.
    std::size_t QueuedCount() const { return m_queue.size(); }
    std::size_t RunningCount() const { return m_running.size(); }

private:
    HttpClientImpl(std::shared_ptr<Strand> strand, const HttpClientSettings& settings);
    void StartOrQueue(const WeakRequest& request);
    void InternalCancelAllRequests();
    void InternalResumeRequestBodies();
    void Delete();
    void ForgetCreated(const WeakRequest& request);

    std::weak_ptr<HttpClientImpl> m_self;
    std::mutex m_requestsLock;
    RequestSet m_created;
    std::deque<WeakRequest> m_queue;
    RequestSet m_running;
    RequestSet m_retryWait;
    std::shared_ptr<Strand> m_strand;
    std::shared_ptr<CurlMultiShared> m_curlMulti;
    mutable std::mutex m_settingsLock;
    HttpClientSettings m_settings;
    boost::signals2::signal<void(HttpClient::Change)> m_changed;
};

} // namespace rdasiolib
