// The part of a TCP carrier that replaces its lost connection: it limits and spaces the attempts,
// opens a new connection of the same kind to the same peer and registers it with the carrier, and
// counts the reconnects of either side. The request on the new connection and the resend of
// unacknowledged commands are the carrier's. Used only by its TcpCarrier, on the I/O worker thread.
#pragma once

#include "core/ProxyOptions.h"
#include "ipc/CDeadlineTimer.h"
#include "transport/ConnectionTables.h"

#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace rdasiolib {

class RemoteSession;
class TcpCarrier;

class CarrierReconnectLogic {
public:
    using PortIndex = ConnectionTables::PortIndex;
    using ConnectionProtocol = ConnectionTables::ConnectionProtocol;
    using Continuation = std::function<void()>;

    // Attempts with a count above this are refused: 23 between two successful reconnects.
    static constexpr uint32_t kLastAttemptIndex = 22;
    static constexpr std::chrono::seconds kMaxBackoff{5};
    static constexpr int kConnectTimeoutSeconds = 5;

    CarrierReconnectLogic();
    ~CarrierReconnectLogic();
    CarrierReconnectLogic(const CarrierReconnectLogic&) = delete;
    CarrierReconnectLogic& operator=(const CarrierReconnectLogic&) = delete;

    // The wait before the attempt that follows `attemptCount` earlier ones: the count squared in
    // seconds, at most kMaxBackoff.
    static std::chrono::seconds BackoffFor(uint32_t attemptCount);

    // False when no attempt is started (the limit is reached or the session cannot reconnect).
    // `onConnected` runs once the new connection is connected.
    bool StartReconnectAsClient(const std::shared_ptr<TcpCarrier>& carrier, const std::string& host, uint16_t port,
                                PortIndex portIndex, ConnectionProtocol protocol, Continuation onConnected,
                                const std::optional<rdhelper::ProxyOptions>& proxy);
    // One attempt; nothing when the back-off wait was cancelled.
    void StartReconnectAsClientInternal(const std::shared_ptr<TcpCarrier>& carrier, const std::string& host,
                                        uint16_t port, PortIndex portIndex, ConnectionProtocol protocol,
                                        const Continuation& onConnected,
                                        const std::optional<rdhelper::ProxyOptions>& proxy,
                                        const boost::system::error_code& error);

    // The partner took the new connection: the attempt budget starts again.
    void OnReconnectAnswered();
    // The serving side: a partner's new connection was reattached to the carrier.
    void HandleReconnectServerInternal(uint32_t ackNumber, const std::shared_ptr<RemoteSession>& session);

    void SetReconnecting() { m_Reconnecting = true; }
    bool IsReconnecting() const { return m_Reconnecting; }
    uint32_t GetTotalReconnectCount() const { return m_TotalReconnectCount; }
    uint32_t GetAttemptCount() const { return m_AttemptCount; }
    void CancelReconnectTimer();

private:
    uint32_t m_AttemptCount = 0;
    uint32_t m_TotalReconnectCount = 0;
    bool m_Reconnecting = false;
    rdhelper::CDeadlineTimer m_ReconnectTimer;
};

} // namespace rdasiolib
