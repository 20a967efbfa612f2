// The HTTP client settings of the connections that reach a peer through the HTTP client: the
// port-443 connection and the outgoing HTTP tunnel make their clients with the same values.
#pragma once

#include "transport/HttpSettings.h"

namespace rdasiolib {

// A 15 s limit for each transfer, no redirects, two transfers at once, the peer's certificate
// verified, the given proxy (none: curl's own rules), connecting within the given seconds.
HttpClientSettings TunnelClientSettings(const std::optional<rdhelper::ProxyOptions>& proxy, int connectTimeoutSeconds);

} // namespace rdasiolib
