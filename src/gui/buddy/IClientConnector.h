// What the account back end asks of the controlling side when the user opens a connection from the
// contacts list: a connection to a partner client in a connection mode.
#pragma once

#include <cstdint>

namespace rdguibackend {
namespace ClientConnector {

struct ConnectRequest {
    uint32_t partnerClientId = 0;
    uint32_t connectionMode = 0;
};

class IClientConnector {
public:
    virtual ~IClientConnector() = default;
    // True when a login was started.
    virtual bool Connect(const ConnectRequest& request) = 0;
};

} // namespace ClientConnector
} // namespace rdguibackend
