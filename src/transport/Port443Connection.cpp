#include "transport/Port443Connection.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "ipc/CIOService.h"
#include "ipc/TcpSocketHolder.h"
#include "transport/CurlMultiShared.h"
#include "transport/HttpClient.h"
#include "transport/TunnelClientSettings.h"

#include <boost/format.hpp>

namespace rdasiolib {

using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Verbose;

Port443Connection::Port443Connection() : CTcpConnection(PortIndex443, Port443) {}

// The request goes before the client that made it.
Port443Connection::~Port443Connection()
{
    m_TunnelRequest.reset();
    m_HttpClient.reset();
}

void Port443Connection::ConnectInternal(const std::optional<rdhelper::ProxyOptions>& proxy, int connectTimeoutSeconds)
{
    // Curl's process-wide set-up runs on the calling thread: made on the I/O worker, OpenSSL's
    // per-thread state of it is never freed.
    CurlMultiShared::GlobalInit();
    const HttpClientSettings settings = TunnelClientSettings(proxy, connectTimeoutSeconds);
    auto self = SharedAs<Port443Connection>();
    m_Strand.Dispatch([self, settings] {
        if (self->m_Closing) {
            self->ConnectFinished(ConnectResult_Failed);
            return;
        }
        self->m_HttpClient = std::make_unique<HttpClient>(HttpClient::Create(*rdhelper::CIOService::GetIOService(), settings));
        self->StartTunnelRequest();
    });
}

// The running request holds this connection through its callbacks: a proxy that never answers
// would keep a closed connection, and its connect unanswered, for as long as curl waits. The
// cancelled request still finishes through its callback, which finds nothing left to do; the
// connection lets go of the request and the client at once, so that the two never hold each
// other (a stop that ends the I/O worker before the cancel runs left both behind).
void Port443Connection::OnClosed()
{
    if (m_TunnelRequest)
        m_TunnelRequest->Cancel();
    const bool connecting = m_TunnelRequest || m_HttpClient;
    m_TunnelRequest.reset();
    m_HttpClient.reset();
    if (connecting)
        ConnectFinished(ConnectResult_Failed);
}

void Port443Connection::StartTunnelRequest()
{
    m_TunnelRequest = std::make_unique<HttpRequest>(m_HttpClient->CreateRequest());
    HttpRequest::Callbacks callbacks;
    // The finish runs on the client's strand and continues on ours.
    callbacks.onFinished = [self = SharedAs<Port443Connection>()](uint64_t, uint64_t, bool, bool&, const std::wstring&) {
        self->m_Strand.Dispatch([self] { self->HandleTunnelRequest(); });
    };
    m_TunnelRequest->StartConnect(m_Host, kTunnelPort, std::move(callbacks), HttpHeaders());
}

void Port443Connection::HandleTunnelRequest()
{
    if (!m_TunnelRequest)
        return;
    std::optional<boost::asio::ip::tcp::socket> socket = m_TunnelRequest->TakeConnectedSocket();
    // Closed meanwhile: the tunnel must not open the connection again.
    if (m_Closing) {
        if (socket) {
            boost::system::error_code ignored;
            socket->close(ignored);
        }
        m_TunnelRequest.reset();
        m_HttpClient.reset();
        ConnectFinished(ConnectResult_Failed);
        return;
    }
    if (socket && socket->is_open()) {
        m_TunnelRequest.reset();
        m_HttpClient.reset();
        CloseSocketHelper();
        GetSocket().socket = std::move(*socket);
        ConnectFinished(ConnectResult_Connected);
        return;
    }

    const int32_t status = m_TunnelRequest->GetResponseCode();
    const std::vector<std::string> challenges = m_TunnelRequest->GetResponseHeaderValues(HttpHeaderProxyAuthenticate);
    m_TunnelRequest.reset();
    if (status != 407) {
        RD_LOG(Error, boost::wformat(L"Port443Connection::ConnectInternal: failed with HTTP status code = %1%") % status);
        ConnectFinished(ConnectResult_Failed);
        return;
    }
    RD_LOG(Verbose, L"Port443Connection::ConnectInternal: proxy authentication failed");
    const ProxyCredentialsRequestHandler ask = GetProxyCredentialsRequestHandler();
    if (!ask || m_Closing) {
        ConnectFinished(ConnectResult_Failed);
        return;
    }
    std::weak_ptr<Port443Connection> weak = SharedAs<Port443Connection>();
    ask(challenges.empty() ? std::wstring() : rdhelper::Utf8ToWString(challenges.front()),
        [weak](bool ok, const rdhelper::ProxyOptions& proxy) {
            if (std::shared_ptr<Port443Connection> self = weak.lock())
                self->m_Strand.Dispatch([self, ok, proxy] { self->HandleProxyCredentials(ok, proxy); });
        });
}

void Port443Connection::HandleProxyCredentials(bool ok, const rdhelper::ProxyOptions& proxy)
{
    // A close while the user was asked leaves nothing to retry.
    if (!ok || m_Closing || !m_HttpClient) {
        ConnectFinished(ConnectResult_Failed);
        return;
    }
    m_HttpClient->SetProxy(proxy);
    StartTunnelRequest();
}

} // namespace rdasiolib
