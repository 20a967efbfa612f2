#include "transport/IConnection.h"

#include "core/LocalAddress.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "ipc/CIOService.h"
#include "ipc/TcpSocketHolder.h"
#include "transport/AsioLibError.h"
#include "transport/CAsioStatistics.h"
#include "transport/Carrier.h"
#include "transport/ConnectionManager.h"
#include "transport/ICmdBuffer.h"

#include <boost/asio/error.hpp>
#include <boost/format.hpp>

namespace rdasiolib {

using rdhelper::LogLevel::Critical;
using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Verbose;
using rdhelper::LogLevel::Warning;

namespace {

std::mutex& ProxyHandlerLock()
{
    static std::mutex lock;
    return lock;
}

IConnection::ProxyCredentialsRequestHandler& ProxyHandler()
{
    static IConnection::ProxyCredentialsRequestHandler handler;
    return handler;
}

} // namespace

IConnection::IConnection(PortIndex portIndex, ConnectionProtocol protocol)
    : m_Strand(*rdhelper::CIOService::GetIOService()), m_Timer(*rdhelper::CIOService::GetIOService()),
      m_ShutdownTimer(*rdhelper::CIOService::GetIOService()), m_PortIndex(portIndex),
      m_ConnectionId(ConnectionManager::NewConnectionId()), m_Protocol(protocol)
{
    ConnectionManager::ConnectionCreated();
    ConnectionManager::IncrementPortCount(m_PortIndex);
}

IConnection::~IConnection()
{
    ConnectionManager::ConnectionDestroyed();
    ConnectionManager::DecrementPortCount(m_PortIndex);
}

void IConnection::StartReading()
{
    EndHandOver();
    m_Strand.Dispatch([self = shared_from_this()] { self->StartReadInternal(); });
}

void IConnection::Stop()
{
    EndHandOver();
    m_Strand.Dispatch([self = shared_from_this()] { self->StopInternal(); });
}

void IConnection::SendData(std::shared_ptr<ICmdBuffer> bytes, CompletionHandlers handlers)
{
    if (!HandsOverSends() || m_Strand.RunningInThisThread()) {
        EndHandOver();
        m_Strand.Dispatch([self = shared_from_this(), bytes = std::move(bytes), handlers = std::move(handlers)]() mutable {
            self->SendDataAsio(std::move(bytes), std::move(handlers));
        });
        return;
    }
    std::lock_guard held(m_HandOverLock);
    if (m_OpenHandOver) {
        m_OpenHandOver->push_back({std::move(bytes), std::move(handlers)});
        return;
    }
    m_OpenHandOver = std::make_shared<std::vector<SendItem>>();
    // Room for a typical burst, so that joining it does not move the items again and again.
    m_OpenHandOver->reserve(kHandOverRoom);
    m_OpenHandOver->push_back({std::move(bytes), std::move(handlers)});
    // Posted under the lock, so that an operation that ends the hand-over goes onto the strand
    // behind it.
    m_Strand.Post([self = shared_from_this(), batch = m_OpenHandOver] { self->RunHandedOverSends(batch); });
}

void IConnection::RunHandedOverSends(const std::shared_ptr<std::vector<SendItem>>& batch)
{
    std::vector<SendItem> items;
    {
        std::lock_guard held(m_HandOverLock);
        items.swap(*batch);
        if (m_OpenHandOver == batch)
            m_OpenHandOver.reset();
    }
    // All of them are queued before the write starts: a first piece written on its own would, where
    // Nagle's algorithm is on, hold the rest back until the peer acknowledges it.
    bool queued = false;
    for (SendItem& item : items)
        queued = QueueSend(std::move(item)) || queued;
    if (queued)
        StartSending();
}

void IConnection::EndHandOver()
{
    std::lock_guard held(m_HandOverLock);
    m_OpenHandOver.reset();
}

void IConnection::Close(bool graceful)
{
    if (m_Closing)
        return;
    EndHandOver();
    m_Strand.Dispatch([self = shared_from_this(), graceful] { self->CloseInternal(graceful); });
}

void IConnection::CloseIfStopping()
{
    EndHandOver();
    m_Strand.Dispatch([self = shared_from_this()] {
        if (self->m_Stopping)
            self->CloseInternal(false);
    });
}

void IConnection::SendDataList(std::vector<std::shared_ptr<ICmdBuffer>> buffers, CompletionHandler handler)
{
    EndHandOver();
    m_Strand.Dispatch([self = shared_from_this(), buffers = std::move(buffers), handler = std::move(handler)] {
        for (std::size_t i = 0; i < buffers.size(); ++i)
            self->SendDataAsio(buffers[i], i + 1 == buffers.size() ? CompletionHandlers{handler} : CompletionHandlers{});
    });
}

void IConnection::setRemoteSession(std::shared_ptr<Carrier> carrier)
{
    EndHandOver();
    m_Strand.Dispatch([self = shared_from_this(), carrier = std::move(carrier)] {
        self->setRemoteSessionInternal(carrier);
    });
}

void IConnection::HandleAccept()
{
    EndHandOver();
    m_Strand.Dispatch([self = shared_from_this()] { self->HandleAcceptInternal(); });
}

void IConnection::Connect(const std::string& host, uint16_t port, const std::optional<rdhelper::ProxyOptions>& proxy,
                          ConnectHandler handler, int connectTimeoutSeconds)
{
    m_ConnectHandler = std::move(handler);
    m_Host = host;
    SetRemoteIp(rdhelper::ParseIPv4(rdhelper::Utf8ToWString(host)));
    m_RemotePort = port;
    m_Proxy = proxy;
    ConnectInternal(proxy, connectTimeoutSeconds);
}

std::shared_ptr<RemoteSession> IConnection::GetRemoteSession() const
{
    std::lock_guard held(m_LinkLock);
    return m_RemoteSession;
}

std::shared_ptr<Carrier> IConnection::GetCarrier() const
{
    std::lock_guard held(m_LinkLock);
    return m_ParentCarrier;
}

IConnection::TrafficCounters IConnection::GetAndResetTrafficCounters()
{
    TrafficCounters taken{m_BytesReceived.exchange(0), m_BytesSent.exchange(0)};
    for (auto& counter : m_FurtherCounters)
        counter = 0;
    return taken;
}

void IConnection::SetProxyCredentialsRequestHandler(ProxyCredentialsRequestHandler handler)
{
    std::lock_guard held(ProxyHandlerLock());
    ProxyHandler() = std::move(handler);
}

IConnection::ProxyCredentialsRequestHandler IConnection::GetProxyCredentialsRequestHandler()
{
    std::lock_guard held(ProxyHandlerLock());
    return ProxyHandler();
}

void IConnection::CallCompletionHandlers(const CompletionHandlers& handlers, const boost::system::error_code& error)
{
    for (const CompletionHandler& handler : handlers)
        if (handler)
            handler(error);
}

void IConnection::SendDataAsio(std::shared_ptr<ICmdBuffer> bytes, CompletionHandlers handlers)
{
    if (QueueSend({std::move(bytes), std::move(handlers)}))
        StartSending();
}

bool IConnection::QueueSend(SendItem item)
{
    if (m_Stopping || m_Closing) {
        const bool closing = m_Closing;
        RD_LOG(Verbose, boost::wformat(L"IConnection[%1%]::SendDataAsio(): Connection is already %2%. Discarding %3% "
                                       L"Bytes") %
                            m_ConnectionId % (closing ? L"closing" : L"stopping") % (item.bytes ? item.bytes->Size() : 0));
        CallCompletionHandlers(item.handlers, error::make_error_code(closing ? error::connection_closing
                                                                             : error::connection_stopping));
        return false;
    }
    EnqueueSend(std::move(item));
    return true;
}

void IConnection::StartSending()
{
    if (m_Sending)
        return;
    m_Sending = true;
    if (IsSendQueueEmpty())
        PostEmptyWrite();
    else
        WriteSendQueue();
}

void IConnection::ContinueSending()
{
    if (IsSendQueueEmpty())
        PostEmptyWrite();
    else
        WriteSendQueue();
}

void IConnection::HandleRead(const boost::system::error_code& error, std::size_t bytes, ICmdBuffer& buffer)
{
    m_Reading = false;
    if (error) {
        HandleReadError(error, bytes, buffer);
        return;
    }
    m_BytesReceived += bytes;
    CAsioStatistics::GetInstance()->AddToTotal(CAsioStatistics::Total_TransferRateI, bytes);
    buffer.Commit(bytes);
    if (!m_Closing) {
        ProcessReceivedData(buffer);
        return;
    }
    RD_LOG(Warning, boost::wformat(L"IConnection[%1%]::HandleRead(): Connection is already closing. Discarding %2% Bytes") %
                        m_ConnectionId % bytes);
    buffer.Consume(buffer.Size());
}

void IConnection::StopInternal()
{
    if (m_Closing) {
        RD_LOG(Verbose, boost::wformat(L"IConnection[%1%]::StopInternal(): Connection is already closing") % m_ConnectionId);
        return;
    }
    OnStop();
    // The program is stopping: nothing waits for the peer to read the queue or to close.
    if (ConnectionManager::StopsCloseAtOnce()) {
        m_Stopping = true;
        CloseInternal(false);
        return;
    }
    if (IsSendQueueEmpty()) {
        m_Stopping = true;
        if (ShutdownHelper()) {
            m_ShutdownTimer.ExpiresAfter(std::chrono::seconds(ShutdownTimeoutSeconds));
            m_ShutdownTimer.AsyncWait(OnStrand(&IConnection::HandleShutdownTimer));
            StartReading();
        } else if (!m_Closing) {
            m_Strand.Post([self = shared_from_this()] { self->CloseInternal(false); });
        }
        return;
    }
    if (m_Stopping)
        return;
    m_Stopping = true;
    EnqueueSend({nullptr, {[self = shared_from_this()](const boost::system::error_code&) { self->StopInternal(); }}});
    // A peer that reads nothing more would hold the stop for ever: the queue must keep moving.
    WatchDrain();
}

void IConnection::WatchDrain()
{
    m_DrainMark = m_BytesSent;
    m_ShutdownTimer.ExpiresAfter(std::chrono::seconds(ShutdownTimeoutSeconds));
    m_ShutdownTimer.AsyncWait(OnStrand(&IConnection::HandleDrainTimer));
}

void IConnection::HandleDrainTimer(const boost::system::error_code& error)
{
    if (error || m_Closing || IsSendQueueEmpty())
        return;
    if (m_BytesSent != m_DrainMark) {
        WatchDrain();
        return;
    }
    RD_LOG(Info, boost::wformat(L"IConnection[%1%]::HandleDrainTimer(): Nothing of the queued data was written in %2% "
                                L"seconds while stopping. Closing Connection. (ConnectionType %3%)") %
                     m_ConnectionId % ShutdownTimeoutSeconds % GetConnectionTypeName(GetConnectionType()));
    CloseInternal(false);
}

void IConnection::HandleShutdownTimer(const boost::system::error_code& error)
{
    if (error)
        return;
    RD_LOG(Info, boost::wformat(L"IConnection[%1%]::HandleShutdownTimer(): Shutdown of connection took longer than %2% "
                                L"seconds. Closing Connection. (ConnectionType %3%)") %
                     m_ConnectionId % ShutdownTimeoutSeconds % GetConnectionTypeName(GetConnectionType()));
    CloseInternal(false);
}

void IConnection::CloseInternal(bool graceful)
{
    if (m_Closing)
        return;
    if (graceful && !IsSendQueueEmpty()) {
        EnqueueSend(
            {nullptr, {[self = shared_from_this()](const boost::system::error_code&) { self->CloseInternal(false); }}});
        return;
    }
    m_Closing = true;
    if (!IsSendQueueEmpty())
        ClearSendQueueWithError(error::make_error_code(error::connection_closing));
    CloseSocketHelper();
    const std::shared_ptr<IConnection> self = shared_from_this();
    m_Timer.Cancel();
    m_ShutdownTimer.Cancel();
    StopTimers();
    if (const std::shared_ptr<Carrier> carrier = GetCarrier()) {
        carrier->ConnectionRemoved(self);
        setRemoteSessionInternal(nullptr);
    }
    ConnectionManager::RemoveConnection(*this);
    OnClosed();
}

void IConnection::setRemoteSessionInternal(const std::shared_ptr<Carrier>& carrier)
{
    if (carrier && m_Closing) {
        const std::shared_ptr<RemoteSession> session = carrier->GetRemoteSession();
        RD_LOG(Warning, boost::wformat(L"IConnection[%1%]::setRemoteSessionInternal(): Connection is already closing, "
                                       L"RemoteSession %2%") %
                            m_ConnectionId % (session ? session->GetSessionKey() : 0));
        carrier->EndCarrier(true, {});
        return;
    }
    if (!CheckCarrierType(carrier))
        return;
    std::shared_ptr<RemoteSession> session = carrier ? carrier->GetRemoteSession() : nullptr;
    std::lock_guard held(m_LinkLock);
    m_ParentCarrier = carrier;
    m_RemoteSession = std::move(session);
}

void IConnection::ConnectFinished(ConnectResult result)
{
    if (!m_ConnectHandler)
        return;
    ConnectHandler handler = std::move(m_ConnectHandler);
    m_ConnectHandler = nullptr;
    handler(result);
    if (result == ConnectResult_Failed)
        Close(false);
}

void IConnection::HandleConnectTimeout(const boost::system::error_code& error)
{
    if (error == boost::asio::error::operation_aborted)
        return;
    RD_LOG(Info, boost::wformat(L"IConnection[%1%]::HandleConnectTimeout(). Connect timed out to %2%:%3%") %
                     m_ConnectionId % rdhelper::Utf8ToWString(m_Host) % m_RemotePort);
    ConnectFinished(ConnectResult_Failed);
}

void IConnection::SetIPsAndPorts(rdhelper::TcpSocketHolder& holder)
{
    boost::system::error_code error;
    const auto local = holder.socket.local_endpoint(error);
    if (error)
        RD_LOG(Error, boost::wformat(L"IConnection[%1%]::SetIPsAndPorts(): local_endpoint() failed: %2%") %
                          m_ConnectionId % rdhelper::Utf8ToWString(error.message()));
    else
        m_LocalPort = local.port();
    const auto remote = holder.socket.remote_endpoint(error);
    if (error) {
        RD_LOG(Error, boost::wformat(L"IConnection[%1%]::SetIPsAndPorts(): remote_endpoint() failed: %2%") %
                          m_ConnectionId % rdhelper::Utf8ToWString(error.message()));
        return;
    }
    SetRemoteIp(remote.address().is_v4() ? remote.address().to_v4().to_uint() : 0);
    m_RemotePort = remote.port();
}

void IConnection::SetRemoteIp(uint32_t address)
{
    m_RemoteIp = address;
    if (const std::shared_ptr<Carrier> carrier = GetCarrier())
        carrier->UpdatePeerAddress(address);
}

void IConnection::AddBytesSent(uint64_t bytes)
{
    m_BytesSent += bytes;
    CAsioStatistics::GetInstance()->AddToTotal(CAsioStatistics::Total_TransferRateO, bytes);
}

rdhelper::CDeadlineTimer::WaitHandler IConnection::OnStrand(void (IConnection::*handler)(const boost::system::error_code&))
{
    return [self = shared_from_this(), handler](const boost::system::error_code& error) {
        self->m_Strand.Dispatch([self, handler, error] { ((*self).*handler)(error); });
    };
}

} // namespace rdasiolib
