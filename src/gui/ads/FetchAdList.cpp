#include "gui/ads/FetchAdList.h"

#include "ipc/CIOService.h"
#include "transport/HttpClient.h"
#include "transport/HttpRequest.h"

#include <boost/algorithm/string/predicate.hpp>

#include <chrono>
#include <future>
#include <utility>

namespace rdgui {

AdListRequester::AdListRequester(const std::optional<rdhelper::ProxyOptions>& proxy, std::string caFile)
    : m_proxy(proxy.has_value())
{
    rdasiolib::HttpClientSettings settings;
    settings.Timeout = std::chrono::seconds(kTimeoutSeconds);
    settings.ConnectTimeout = std::chrono::seconds(kTimeoutSeconds);
    settings.VerifyPeer = true;
    settings.HttpsOnly = true;
    settings.CertificateAuthorityFile = std::move(caFile);
    settings.Proxy = proxy;
    if (boost::asio::io_context* service = rdhelper::CIOService::GetIOService())
        m_client = std::make_unique<rdasiolib::HttpClient>(rdasiolib::HttpClient::Create(*service, settings));
}

AdListRequester::~AdListRequester() { Cancel(); }

int AdListRequester::Fetch(const std::string& url, std::string& body)
{
    body.clear();
    if (!m_client || !boost::algorithm::istarts_with(url, "https://"))
        return 1;
    struct Outcome {
        std::mutex lock;
        std::string body;
        bool tooLong = false;
        bool finished = false;
        std::promise<void> done;
    };
    auto outcome = std::make_shared<Outcome>();
    auto request = std::make_shared<rdasiolib::HttpRequest>(m_client->CreateRequest());
    {
        std::lock_guard lock(m_lock);
        if (m_cancelled)
            return 1;
        m_request = request;
    }
    rdasiolib::HttpRequest::Callbacks callbacks;
    callbacks.onResponseData = [outcome](boost::asio::const_buffer chunk) {
        std::lock_guard lock(outcome->lock);
        if (outcome->body.size() + chunk.size() > CAdHandler::kMaxAnswerBytes) {
            outcome->tooLong = true;
            return false;
        }
        outcome->body.append(static_cast<const char*>(chunk.data()), chunk.size());
        return true;
    };
    callbacks.onFinished = [outcome](uint64_t, uint64_t, bool, bool& retry, const std::wstring&) {
        retry = false;
        std::lock_guard lock(outcome->lock);
        if (!std::exchange(outcome->finished, true))
            outcome->done.set_value();
    };
    std::future<void> finished = outcome->done.get_future();
    request->Start(url, std::move(callbacks), {});
    // The client's own time-out ends the transfer; the wait has a margin over it.
    if (finished.wait_for(std::chrono::seconds(kTimeoutSeconds + 5)) != std::future_status::ready) {
        request->Cancel();
        finished.wait_for(std::chrono::seconds(5));
    }
    {
        std::lock_guard lock(m_lock);
        m_request.reset();
    }
    const int32_t status = request->GetResponseCode();
    if (status == kProxyAuthenticationRequired && m_proxy) {
        m_client->SetProxy(std::nullopt);
        m_proxy = false;
    }
    std::lock_guard lock(outcome->lock);
    if (outcome->tooLong || status < 200 || status > 299 || outcome->body.empty() ||
        request->GetState() != rdasiolib::HttpRequestStatus::Finished)
        return 1;
    body = std::move(outcome->body);
    return 0;
}

void AdListRequester::Cancel()
{
    std::shared_ptr<rdasiolib::HttpRequest> request;
    {
        std::lock_guard lock(m_lock);
        m_cancelled = true;
        request = m_request;
    }
    if (request)
        request->Cancel();
}

bool AdListRequester::UsesProxy() const { return m_proxy; }

int FetchAdList(AdListRequester& requester, const std::string& url, std::string& answer)
{
    return requester.Fetch(url, answer);
}

} // namespace rdgui
