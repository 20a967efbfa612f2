#include "transport/HttpClientImpl.h"

#include "core/Logging.h"
#include "transport/CurlEasy.h"
#include "transport/CurlMultiShared.h"
#include "transport/HttpRequestImpl.h"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <vector>

namespace rdasiolib {

std::shared_ptr<HttpClientImpl> HttpClientImpl::Create(std::shared_ptr<Strand> strand,
                                                       const HttpClientSettings& settings)
{
    std::shared_ptr<Strand> deleterStrand = strand;
    std::shared_ptr<HttpClientImpl> client(new HttpClientImpl(std::move(strand), settings),
                                           [deleterStrand](HttpClientImpl* impl) {
                                               boost::asio::post(*deleterStrand, [impl] { impl->Delete(); });
                                           });
    client->m_self = client;
    return client;
}

HttpClientImpl::HttpClientImpl(std::shared_ptr<Strand> strand, const HttpClientSettings& settings)
    : m_strand(std::move(strand)), m_settings(settings)
{
}

std::shared_ptr<HttpRequestImpl> HttpClientImpl::CreateRequest(const std::optional<HttpRequestSettings>& settings)
{
    std::shared_ptr<HttpClientImpl> self(m_self);
    auto request = HttpRequestImpl::Create(self, m_strand, settings);
    std::lock_guard held(m_requestsLock);
    m_created.insert(request);
    return request;
}

void HttpClientImpl::SetProxy(const std::optional<rdhelper::ProxyOptions>& proxy)
{
    std::lock_guard held(m_settingsLock);
    m_settings.Proxy = proxy;
}

HttpClientSettings HttpClientImpl::GetSettings() const
{
    std::lock_guard held(m_settingsLock);
    return m_settings;
}

void HttpClientImpl::CancelAllRequests()
{
    std::shared_ptr<HttpClientImpl> self(m_self);
    boost::asio::post(*m_strand, [self] { self->InternalCancelAllRequests(); });
}

void HttpClientImpl::ResumeRequestBodies()
{
    std::shared_ptr<HttpClientImpl> self(m_self);
    boost::asio::post(*m_strand, [self] { self->InternalResumeRequestBodies(); });
}

void HttpClientImpl::ForgetCreated(const WeakRequest& request)
{
    std::lock_guard held(m_requestsLock);
    m_created.erase(request);
}

void HttpClientImpl::EnqueueRequest(const WeakRequest& request)
{
    ForgetCreated(request);
    StartOrQueue(request);
}

void HttpClientImpl::StartOrQueue(const WeakRequest& request)
{
    const int32_t limit = GetSettings().MaxRunningRequests;
    if (limit != 0 && m_running.size() >= static_cast<size_t>(limit)) {
        m_queue.push_back(request);
        m_changed(HttpClient::Change::RequestQueued);
        return;
    }
    m_running.insert(request);
    if (auto live = request.lock())
        live->InternalStart();
}

void HttpClientImpl::RequestDone(const WeakRequest& request)
{
    const bool wasRunning = m_running.erase(request) != 0;
    if (!wasRunning && m_retryWait.erase(request) == 0) {
        const auto sameOwner = [&request](const WeakRequest& entry) {
            return !entry.owner_before(request) && !request.owner_before(entry);
        };
        const auto kept = std::remove_if(m_queue.begin(), m_queue.end(), sameOwner);
        const bool wasQueued = kept != m_queue.end();
        m_queue.erase(kept, m_queue.end());
        if (!wasQueued)
            ForgetCreated(request);
    }
    if (!wasRunning)
        return;
    // The freed slot goes to the oldest live queued request, without looking at the limit again.
    while (!m_queue.empty()) {
        WeakRequest next = m_queue.front();
        m_queue.pop_front();
        m_changed(HttpClient::Change::RequestDequeued);
        if (auto live = next.lock()) {
            m_running.insert(next);
            live->InternalStart();
            return;
        }
        ForgetCreated(next);
    }
}

void HttpClientImpl::WaitForRetry(const WeakRequest& request)
{
    RequestDone(request);
    m_retryWait.insert(request);
}

void HttpClientImpl::RetryDelayElapsed(const WeakRequest& request)
{
    m_retryWait.erase(request);
    StartOrQueue(request);
}

std::shared_ptr<CurlMultiShared> HttpClientImpl::GetCurlMulti()
{
    if (!m_curlMulti)
        m_curlMulti = CurlMultiShared::Create(m_strand);
    return m_curlMulti;
}

void HttpClientImpl::InternalResumeRequestBodies()
{
    const RequestSet running = m_running;
    for (const auto& entry : running) {
        auto live = entry.lock();
        if (live && live->Transfer())
            live->Transfer()->ResumeRequestBody();
    }
}

void HttpClientImpl::InternalCancelAllRequests()
{
    RequestSet created;
    {
        std::lock_guard held(m_requestsLock);
        created = m_created;
    }
    const size_t queued = m_queue.size();
    const size_t pending = created.size() + m_running.size() + m_retryWait.size();
    if (queued != 0)
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"HttpClientImpl::InternalCancelAllRequests(): Discarding %1% queued requests!") % queued);
    if (pending != 0)
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"HttpClientImpl::InternalCancelAllRequests(): Discarding %1% pending requests!") %
                   pending);

    std::vector<WeakRequest> order(created.begin(), created.end());
    order.insert(order.end(), m_retryWait.begin(), m_retryWait.end());
    order.insert(order.end(), m_queue.begin(), m_queue.end());
    order.insert(order.end(), m_running.begin(), m_running.end());
    for (const auto& entry : order)
        if (auto live = entry.lock())
            live->Finish(HttpRequestStatus::Cancelled, std::wstring());

    {
        std::lock_guard held(m_requestsLock);
        m_created.clear();
    }
    m_queue.clear();
    m_running.clear();
    m_retryWait.clear();
}

void HttpClientImpl::Delete()
{
    InternalCancelAllRequests();
    delete this;
}

} // namespace rdasiolib
