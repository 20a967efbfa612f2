#include "transport/HttpRequest.h"

#include "transport/HttpRequestImpl.h"

namespace rdasiolib {

const std::string HttpHeaderProxyAuthenticate = "Proxy-Authenticate";

HttpRequest::ResponseReceiveCallback::ChunkFunction HttpRequest::ResponseReceiveCallback::Adapt(StreamFunction function)
{
    if (!function)
        return {};
    return [function = std::move(function)](boost::asio::const_buffer chunk) {
        auto buffer = std::make_shared<boost::asio::streambuf>();
        buffer->commit(boost::asio::buffer_copy(buffer->prepare(chunk.size()), chunk));
        function(std::move(buffer));
        return true;
    };
}

HttpRequest::HttpRequest(std::shared_ptr<HttpRequestImpl> impl) : m_impl(std::move(impl)) {}

namespace {

std::unique_ptr<HttpRequestImplParameters> MakeParameters(HttpMethod method, std::string url,
                                                          HttpRequest::Callbacks callbacks, const HttpHeaders& headers)
{
    auto parameters = std::make_unique<HttpRequestImplParameters>();
    parameters->callbacks = std::move(callbacks);
    parameters->description.method = method;
    parameters->description.url = std::move(url);
    parameters->description.headers = headers;
    return parameters;
}

} // namespace

void HttpRequest::Start(const std::string& url, Callbacks callbacks, const HttpHeaders& headers)
{
    m_impl->PostEnqueue(MakeParameters(HttpMethod::Get, url, std::move(callbacks), headers));
}

void HttpRequest::Start(const std::string& url, Callbacks callbacks, uint64_t contentLength, ReadCallback read,
                        RewindCallback rewind, const HttpHeaders& headers)
{
    auto parameters = MakeParameters(HttpMethod::Post, url, std::move(callbacks), headers);
    parameters->description.headers.Add("Content-Length", std::to_string(contentLength));
    parameters->description.streamedLength = contentLength;
    parameters->read = std::move(read);
    parameters->rewind = std::move(rewind);
    m_impl->PostEnqueue(std::move(parameters));
}

void HttpRequest::Start(const std::string& url, Callbacks callbacks, boost::asio::const_buffer body,
                        const HttpHeaders& headers)
{
    auto parameters = MakeParameters(HttpMethod::Post, url, std::move(callbacks), headers);
    HttpRequestDescription& description = parameters->description;
    const auto* bytes = static_cast<const uint8_t*>(body.data());
    description.bodyCopy.assign(bytes, bytes + body.size());
    description.body = HttpBodyView{description.bodyCopy.data(), description.bodyCopy.size()};
    m_impl->PostEnqueue(std::move(parameters));
}

void HttpRequest::Start(const std::string& url, Callbacks callbacks, std::shared_ptr<boost::asio::streambuf> body,
                        const HttpHeaders& headers)
{
    auto parameters = MakeParameters(HttpMethod::Post, url, std::move(callbacks), headers);
    HttpRequestDescription& description = parameters->description;
    if (body) {
        const auto readable = body->data();
        description.body = HttpBodyView{static_cast<const uint8_t*>(readable.data()), readable.size()};
    } else {
        description.body = HttpBodyView{};
    }
    description.bodyHolder = std::move(body);
    m_impl->PostEnqueue(std::move(parameters));
}

void HttpRequest::StartConnect(const std::string& host, uint16_t port, Callbacks callbacks, const HttpHeaders& headers)
{
    m_impl->PostEnqueue(MakeParameters(HttpMethod::Connect, host + ":" + std::to_string(port), std::move(callbacks),
                                       headers));
}

void HttpRequest::Cancel()
{
    m_impl->PostCancel();
}

HttpRequestStatus HttpRequest::GetState() const
{
    return m_impl->GetState();
}

int32_t HttpRequest::GetResponseCode() const
{
    return m_impl->GetResponseCode();
}

std::vector<std::string> HttpRequest::GetResponseHeaderValues(const std::string& name) const
{
    return m_impl->GetResponseHeaderValues(name);
}

std::optional<boost::asio::ip::tcp::socket> HttpRequest::TakeConnectedSocket()
{
    return m_impl->TakeConnectedSocket();
}

} // namespace rdasiolib
