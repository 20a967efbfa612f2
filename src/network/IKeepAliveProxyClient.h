// What the proxy configuration asks of the keep-alive client when the user picks another proxy:
// take the new proxy and connect again through it. The keep-alive client implements it.
#pragma once

#include "core/ProxyOptions.h"

#include <optional>

namespace rdnetwork {

class IKeepAliveProxyClient {
public:
    virtual ~IKeepAliveProxyClient() = default;
    // Only stores the proxy; called under the proxy configuration's lock.
    virtual void SetProxy(const std::optional<rdhelper::ProxyOptions>& proxy) = 0;
    // Only posts the reconnection to the client's own strand.
    virtual void Reconnect(bool immediately) = 0;
};

} // namespace rdnetwork
