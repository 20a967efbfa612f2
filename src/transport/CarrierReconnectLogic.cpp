#include "transport/CarrierReconnectLogic.h"

#include "core/Logging.h"
#include "ipc/CIOService.h"
#include "transport/CAsioStatistics.h"
#include "transport/CTcpConnection.h"
#include "transport/ConnectionManager.h"
#include "transport/Port443Connection.h"
#include "transport/RemoteSession.h"
#include "transport/TcpCarrier.h"

#include <boost/format.hpp>

#include <algorithm>

namespace rdasiolib {

using namespace rdhelper::LogLevel;

namespace {

void HandleReconnect(ConnectResult result, const CarrierReconnectLogic::Continuation& onConnected,
                     const std::shared_ptr<RemoteSession>& session)
{
    // A failed connect closes the new connection, and its carrier decides on the next attempt.
    if (result != ConnectResult_Connected)
        return;
    RD_LOG(Info, boost::wformat(L"CarrierReconnectLogic[%1%]::HandleReconnect(): Reconnect successful") %
                     (session ? session->GetSessionKey() : 0));
    if (onConnected)
        onConnected();
}

} // namespace

CarrierReconnectLogic::CarrierReconnectLogic() : m_ReconnectTimer(*rdhelper::CIOService::GetIOService()) {}

CarrierReconnectLogic::~CarrierReconnectLogic() = default;

std::chrono::seconds CarrierReconnectLogic::BackoffFor(uint32_t attemptCount)
{
    const uint64_t squared = uint64_t(attemptCount) * attemptCount;
    return std::chrono::seconds(std::min<uint64_t>(squared, uint64_t(kMaxBackoff.count())));
}

bool CarrierReconnectLogic::StartReconnectAsClient(const std::shared_ptr<TcpCarrier>& carrier, const std::string& host,
                                                   uint16_t port, PortIndex portIndex, ConnectionProtocol protocol,
                                                   Continuation onConnected,
                                                   const std::optional<rdhelper::ProxyOptions>& proxy)
{
    if (m_AttemptCount > kLastAttemptIndex || !carrier || !carrier->IsEndSessionSupported())
        return false;
    m_Reconnecting = true;
    const std::chrono::seconds delay = BackoffFor(m_AttemptCount);
    if (delay.count() == 0) {
        StartReconnectAsClientInternal(carrier, host, port, portIndex, protocol, onConnected, proxy, {});
        return true;
    }
    m_ReconnectTimer.ExpiresAfter(delay);
    m_ReconnectTimer.AsyncWait([this, carrier, host, port, portIndex, protocol, onConnected = std::move(onConnected),
                                proxy](const boost::system::error_code& error) {
        StartReconnectAsClientInternal(carrier, host, port, portIndex, protocol, onConnected, proxy, error);
    });
    return true;
}

void CarrierReconnectLogic::StartReconnectAsClientInternal(const std::shared_ptr<TcpCarrier>& carrier,
                                                           const std::string& host, uint16_t port, PortIndex portIndex,
                                                           ConnectionProtocol protocol, const Continuation& onConnected,
                                                           const std::optional<rdhelper::ProxyOptions>& proxy,
                                                           const boost::system::error_code& error)
{
    // The end cancels the wait, but not one whose expiry is already queued.
    if (error || carrier->IsEnding())
        return;
    ++m_AttemptCount;
    if (carrier->GetType() != Carrier::Type_Tcp) {
        RD_LOG(Critical, std::wstring(L"CarrierReconnectLogic::ReconnectConnection(): Not Supported ConnectionType"));
        return;
    }
    std::shared_ptr<CTcpConnection> connection;
    if (protocol == ConnectionTables::Port443)
        connection = std::make_shared<Port443Connection>();
    else
        connection = std::make_shared<CTcpConnection>(portIndex, protocol);
    const std::shared_ptr<RemoteSession> session = carrier->GetRemoteSession();
    connection->setRemoteSession(carrier);
    carrier->AddConnection(connection, session ? session->GetReadBufferSize() : IConnection::kDefaultReadChunkSize);
    ConnectionManager::AddConnection(connection);
    connection->Connect(
        host, port, proxy,
        [onConnected, session](ConnectResult result) { HandleReconnect(result, onConnected, session); },
        kConnectTimeoutSeconds);
}

void CarrierReconnectLogic::OnReconnectAnswered()
{
    m_Reconnecting = false;
    ++m_TotalReconnectCount;
    m_AttemptCount = 0;
}

void CarrierReconnectLogic::HandleReconnectServerInternal(uint32_t ackNumber, const std::shared_ptr<RemoteSession>& session)
{
    ++m_TotalReconnectCount;
    m_Reconnecting = false;
    RD_LOG(Info, boost::wformat(L"CarrierReconnectLogic[%1%]::HandleReconnectServerInternal(): AckNumber: %2%, "
                                L"TotalReconnectCount %3%") %
                     (session ? session->GetSessionKey() : 0) % ackNumber % m_TotalReconnectCount);
    CAsioStatistics::GetInstance()->AddToTotal(CAsioStatistics::Total_Reconnects, 1);
}

void CarrierReconnectLogic::CancelReconnectTimer() { m_ReconnectTimer.Cancel(); }

} // namespace rdasiolib
