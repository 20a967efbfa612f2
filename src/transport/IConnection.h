// The base of every byte-stream connection of the transport (TCP, port 443, both ends of the HTTP
// tunnel, UDP): its strand, connect and shutdown timers, state flags, peer address, the links to
// the carrier and remote session it carries, the send protocol with its graceful stop and close,
// and the per-connection byte counters. Derived classes do the socket work through the virtual
// operations. Always owned by shared pointers; every pending operation holds one.
#pragma once

#include "core/ProxyOptions.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CStrand.h"
#include "transport/ConnectionTables.h"
#include "transport/RemoteSession.h"

#include <boost/system/error_code.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rdhelper {
struct TcpSocketHolder;
}

namespace rdasiolib {

class Carrier;
class ICmdBuffer;

enum ConnectResult : uint32_t { ConnectResult_Connected = 1, ConnectResult_Failed = 2 };

class IConnection : public ConnectionTables, public std::enable_shared_from_this<IConnection> {
public:
    using CompletionHandler = std::function<void(const boost::system::error_code&)>;
    using CompletionHandlers = std::vector<CompletionHandler>;
    using ConnectHandler = std::function<void(ConnectResult)>;
    using ProxyCredentialsAnswer = std::function<void(bool ok, const rdhelper::ProxyOptions& proxy)>;
    // Gets the first "Proxy-Authenticate" value of a 407 answer.
    using ProxyCredentialsRequestHandler = std::function<void(const std::wstring&, ProxyCredentialsAnswer)>;

    static constexpr int ConnectTimeoutSeconds = 5;
    static constexpr int ShutdownTimeoutSeconds = 12;
    static constexpr uint32_t kDefaultReadChunkSize = 8192;
    static constexpr uint32_t kFurtherTrafficCounters = 5;

    // An item without bytes is a marker whose handlers run once the queue has drained up to it.
    struct SendItem {
        std::shared_ptr<ICmdBuffer> bytes;
        CompletionHandlers handlers;
    };
    struct TrafficCounters {
        uint64_t received = 0;
        uint64_t sent = 0;
        bool operator==(const TrafficCounters&) const = default;
    };

    virtual ~IConnection();
    IConnection(const IConnection&) = delete;
    IConnection& operator=(const IConnection&) = delete;

    // The connection factory. The outgoing form is connected by the caller afterwards; the
    // incoming form is accepted into by the accept server. Empty for an unknown protocol;
    // rdhelper::CException for a refused one.
    static std::shared_ptr<IConnection> CreateConnection(ConnectionProtocol protocol,
                                                         RemoteSession::RemoteSessionType type,
                                                         const RemoteSessionHandlerFactories& factories);
    static std::shared_ptr<IConnection> CreateConnection(ConnectionProtocol protocol,
                                                         const RemoteSessionHandlerFactories& factories);

    virtual ConnectionType GetConnectionType() const = 0;

    // Safe from any thread: each dispatches onto the strand.
    virtual void StartReading();
    virtual void Stop();
    virtual void SendData(std::shared_ptr<ICmdBuffer> bytes, CompletionHandlers handlers);
    virtual void Close(bool graceful);
    // Closes at once if stopping: while it writes out its queue or waits for the peer's close.
    void CloseIfStopping();
    virtual std::size_t GetSendQueueCount() const = 0;
    virtual uint64_t GetSendQueueBytes() const = 0;
    // The buffers in order; only the last carries the handler. An empty list does nothing.
    void SendDataList(std::vector<std::shared_ptr<ICmdBuffer>> buffers, CompletionHandler handler);
    void setRemoteSession(std::shared_ptr<Carrier> carrier);
    // After the accept server accepted into the socket.
    void HandleAccept();

    // Runs on the caller's thread, right after creation. Callers pass ConnectTimeoutSeconds.
    void Connect(const std::string& host, uint16_t port, const std::optional<rdhelper::ProxyOptions>& proxy,
                 ConnectHandler handler, int connectTimeoutSeconds);

    std::shared_ptr<RemoteSession> GetRemoteSession() const;
    std::shared_ptr<Carrier> GetCarrier() const;
    uint64_t GetConnectionId() const { return m_ConnectionId; }
    PortIndex GetPortIndex() const { return m_PortIndex; }
    ConnectionProtocol GetProtocol() const { return m_Protocol; }
    uint16_t GetPortIndexPort() const { return ConnectionTables::GetPortIndexPort(m_PortIndex); }
    // First group in the high byte; 0 while unknown.
    uint32_t GetRemoteIp() const { return m_RemoteIp; }
    uint16_t GetRemotePort() const { return m_RemotePort; }
    uint16_t GetLocalPort() const { return m_LocalPort; }
    const std::string& GetHost() const { return m_Host; }
    const std::optional<rdhelper::ProxyOptions>& GetProxy() const { return m_Proxy; }
    bool IsClosing() const { return m_Closing; }
    uint32_t GetReadChunkSize() const { return m_ReadChunkSize; }
    // Every state change of the connection runs here; others may queue work behind it (behind the
    // sends made before, not always before the sends made after: see EndHandOver).
    rdhelper::CStrand& GetStrand() { return m_Strand; }
    void SetReadChunkSize(uint32_t size) { m_ReadChunkSize = size; }

    // Bytes since the previous call; all traffic counters start again at 0.
    TrafficCounters GetAndResetTrafficCounters();

    static void SetProxyCredentialsRequestHandler(ProxyCredentialsRequestHandler handler);
    static ProxyCredentialsRequestHandler GetProxyCredentialsRequestHandler();
    // Every non-empty handler, in order.
    static void CallCompletionHandlers(const CompletionHandlers& handlers, const boost::system::error_code& error);

protected:
    IConnection(PortIndex portIndex, ConnectionProtocol protocol);

    // The factory's last steps: attach the new session's carrier, register the connection.
    static std::shared_ptr<IConnection> CompleteConnection(const std::shared_ptr<IConnection>& connection,
                                                           const std::shared_ptr<RemoteSession>& session);

    template <class Derived>
    std::shared_ptr<Derived> SharedAs()
    {
        return std::static_pointer_cast<Derived>(shared_from_this());
    }

    virtual void HandleReadError(const boost::system::error_code& error, std::size_t bytes, ICmdBuffer& buffer) = 0;
    virtual void ClearSendQueueWithError(const boost::system::error_code& error) = 0;
    virtual void SendDataAsio(std::shared_ptr<ICmdBuffer> bytes, CompletionHandlers handlers);
    // One gathered write of the queued bytes.
    virtual void WriteSendQueue() = 0;
    // Posts a successful write completion of 0 bytes.
    virtual void PostEmptyWrite() = 0;
    virtual void StartReadInternal() = 0;
    virtual void ProcessReceivedData(ICmdBuffer& buffer) = 0;
    virtual void StopTimers() {}
    virtual void ConnectInternal(const std::optional<rdhelper::ProxyOptions>& proxy, int connectTimeoutSeconds) = 0;
    // Shuts the sending direction; true on success.
    virtual bool ShutdownHelper() = 0;
    virtual void CloseSocketHelper() = 0;
    virtual void HandleAcceptInternal() = 0;
    virtual bool CheckCarrierType(const std::shared_ptr<Carrier>& carrier) = 0;
    virtual void OnClosed() {}
    virtual void OnStop() {}
    // Whether sends from outside the strand may share one hand-over onto it, queued together
    // before the write starts (only where SendDataAsio is this class's own).
    virtual bool HandsOverSends() const { return false; }
    // Called before other work goes onto the strand from outside: a send after it must not join a
    // hand-over that went onto the strand before that work.
    void EndHandOver();
    virtual bool IsSendQueueEmpty() const = 0;
    virtual void EnqueueSend(SendItem item) = 0;

    // On the strand only.
    void ContinueSending();
    void HandleRead(const boost::system::error_code& error, std::size_t bytes, ICmdBuffer& buffer);
    void StopInternal();
    void CloseInternal(bool graceful);
    void setRemoteSessionInternal(const std::shared_ptr<Carrier>& carrier);
    void ConnectFinished(ConnectResult result);
    void HandleConnectTimeout(const boost::system::error_code& error);
    void HandleShutdownTimer(const boost::system::error_code& error);
    void WatchDrain();
    void HandleDrainTimer(const boost::system::error_code& error);
    void SetIPsAndPorts(rdhelper::TcpSocketHolder& socket);
    void SetRemoteIp(uint32_t address);
    void AddBytesSent(uint64_t bytes);
    // A timer completion that continues on the strand, holding the connection.
    rdhelper::CDeadlineTimer::WaitHandler OnStrand(void (IConnection::*handler)(const boost::system::error_code&));

    rdhelper::CStrand m_Strand;
    rdhelper::CDeadlineTimer m_Timer;
    rdhelper::CDeadlineTimer m_ShutdownTimer;
    bool m_Reading = false;
    bool m_Stopping = false;
    // Read without the strand by Close to skip a pointless dispatch.
    std::atomic<bool> m_Closing{false};
    std::atomic<uint32_t> m_RemoteIp{0};
    std::atomic<uint16_t> m_RemotePort{0};
    std::atomic<uint16_t> m_LocalPort{0};
    std::atomic<uint32_t> m_ReadChunkSize{kDefaultReadChunkSize};
    std::string m_Host;
    std::optional<rdhelper::ProxyOptions> m_Proxy;
    ConnectHandler m_ConnectHandler;
    bool m_Sending = false;
    const PortIndex m_PortIndex;
    const uint64_t m_ConnectionId;
    std::atomic<uint64_t> m_BytesReceived{0};
    std::atomic<uint64_t> m_BytesSent{0};
    // The bytes sent when the stop's drain was last found moving.
    uint64_t m_DrainMark = 0;
    std::array<std::atomic<uint64_t>, kFurtherTrafficCounters> m_FurtherCounters{};
    const ConnectionProtocol m_Protocol;

private:
    // Runs the sends handed over from outside the strand, in the order they came.
    void RunHandedOverSends(const std::shared_ptr<std::vector<SendItem>>& batch);
    // SendDataAsio in two steps: queues the item, or refuses it when stopping or closing (false);
    // then starts the write loop unless it runs.
    bool QueueSend(SendItem item);
    void StartSending();

    // Sends from outside the strand wait here for one hand-over onto it rather than costing a
    // post and a wake-up each; a burst of them then reaches the socket in few writes.
    std::mutex m_HandOverLock;
    static constexpr std::size_t kHandOverRoom = 16;
    // The batch that the next send may still join: its hand-over is on its way and nothing else
    // went onto the strand through this class since. Null otherwise.
    std::shared_ptr<std::vector<SendItem>> m_OpenHandOver;
    // The carrier and session links are read from outside the strand.
    mutable std::mutex m_LinkLock;
    std::shared_ptr<RemoteSession> m_RemoteSession;
    std::shared_ptr<Carrier> m_ParentCarrier;
};

} // namespace rdasiolib
