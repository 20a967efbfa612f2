#include "transport/HttpClient.h"

#include "transport/CurlMultiShared.h"
#include "transport/HttpClientImpl.h"

namespace rdasiolib {

HttpClient HttpClient::Create(boost::asio::io_context& service, const HttpClientSettings& settings)
{
    return Create(std::make_shared<Strand>(service), settings);
}

HttpClient HttpClient::Create(std::shared_ptr<Strand> strand, const HttpClientSettings& settings)
{
    CurlMultiShared::GlobalInit();
    return HttpClient(HttpClientImpl::Create(std::move(strand), settings));
}

HttpRequest HttpClient::CreateRequest(const std::optional<HttpRequestSettings>& settings)
{
    return HttpRequest(m_impl->CreateRequest(settings));
}

void HttpClient::SetProxy(const std::optional<rdhelper::ProxyOptions>& proxy)
{
    m_impl->SetProxy(proxy);
}

HttpClientSettings HttpClient::GetSettings() const
{
    return m_impl->GetSettings();
}

void HttpClient::CancelAllRequests()
{
    m_impl->CancelAllRequests();
}

void HttpClient::ResumeRequestBodies()
{
    m_impl->ResumeRequestBodies();
}

} // namespace rdasiolib
