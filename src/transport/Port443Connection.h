// The outgoing connection of the port-443 protocol: the HTTP client opens a connect-only transfer
// to the host's port 443, through the configured proxy with CONNECT where one is set, and the
// connection takes over the socket it established; from then on it is a plain TCP connection.
// A proxy that answers 407 gets the process-wide proxy-credentials handler asked, then a retry.
#pragma once

#include "transport/CTcpConnection.h"

#include <memory>

namespace rdasiolib {

class HttpClient;
class HttpRequest;

class Port443Connection : public CTcpConnection {
public:
    // Whatever port Connect is given, the tunnel goes to this one.
    static constexpr uint16_t kTunnelPort = 443;

    // Made only by the connection factory, always as a shared object.
    Port443Connection();
    ~Port443Connection() override;

protected:
    void ConnectInternal(const std::optional<rdhelper::ProxyOptions>& proxy, int connectTimeoutSeconds) override;
    void OnClosed() override;

private:
    void StartTunnelRequest();
    void HandleTunnelRequest();
    void HandleProxyCredentials(bool ok, const rdhelper::ProxyOptions& proxy);

    // Present from the start of the connect until the socket is taken over.
    std::unique_ptr<HttpClient> m_HttpClient;
    // Present while a tunnel request runs.
    std::unique_ptr<HttpRequest> m_TunnelRequest;
};

} // namespace rdasiolib
