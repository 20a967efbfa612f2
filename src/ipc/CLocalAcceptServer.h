// The service's end of the loopback IPC: listens on one address and port, accepts each connection
// of the product's other processes into a TCP process connector that reports to the owner's
// event function, and keeps the list of those connectors. The handshake above them is the
// owner's; the connectors carry the peer's kernel-verified user for it. Since any local process
// may connect, a connection that has not authenticated yet is held to small frames and a time
// limit, and only as many of them are kept as the machine setting "MaxConnectionsIPC" allows, of
// those only a share per user.
#pragma once

#include "ipc/CProcessConnector.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace rdhelper {

class CTcpProcessConnector;

class CLocalAcceptServer {
public:
    using AcceptedCallback = std::function<void(const std::shared_ptr<CTcpProcessConnector>&)>;

    static constexpr int kListenBacklog = 128;
    // After running out of descriptors or memory the server tries to accept again this much later.
    static constexpr std::chrono::milliseconds kAcceptRetryDelay{1000};
    // A connection that has not authenticated by then is closed: longer than the longest that a
    // process of the product itself waits for the handshake (16 s), far longer than it takes.
    static constexpr std::chrono::seconds kAuthenticationTimeLimit{20};
    // Of the connections waiting for their authentication, the most one user's processes hold, so
    // that one user cannot keep every other user's processes out.
    static constexpr uint32_t kMaxUnauthenticatedPerUser = 8;

    // Listens at once. `address` is the IPv4 address in network order; port 0 lets the system pick
    // (GetPort). A failed open, bind or listen throws boost::system::system_error naming the step.
    // The event function is required; the accepted-callback may be empty.
    CLocalAcceptServer(uint16_t port, CProcessConnector::EventFunction eventFunction,
                       const std::array<uint8_t, 4>& address, AcceptedCallback acceptedCallback);
    ~CLocalAcceptServer();
    CLocalAcceptServer(const CLocalAcceptServer&) = delete;
    CLocalAcceptServer& operator=(const CLocalAcceptServer&) = delete;

    void RemoveConnection(const std::shared_ptr<CProcessConnector>& connector);
    std::vector<std::shared_ptr<CTcpProcessConnector>> GetConnections() const;
    // Stops accepting; the accepted connectors keep running.
    void Stop();
    uint16_t GetPort() const;

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

} // namespace rdhelper
