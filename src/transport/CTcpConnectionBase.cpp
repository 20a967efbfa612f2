#include "transport/CTcpConnectionBase.h"

#include "core/LocalAddress.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "ipc/CIOService.h"
#include "ipc/CStrandImpl.h"
#include "ipc/TcpSocketHolder.h"
#include "transport/AsioSettings.h"
#include "transport/CmdBufferImpl.h"
#include "transport/TransportSettings.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <utility>

namespace rdasiolib {

using rdhelper::LogLevel::Critical;
using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Verbose;
using rdhelper::LogLevel::Warning;
using tcp = boost::asio::ip::tcp;

CTcpConnectionBase::CTcpConnectionBase(PortIndex portIndex, ConnectionProtocol protocol)
    : IConnection(portIndex, protocol),
      m_Socket(std::make_unique<rdhelper::TcpSocketHolder>(*rdhelper::CIOService::GetIOService())),
      m_ReceiveBuffer(std::make_shared<CmdBufferImpl>())
{
}

CTcpConnectionBase::~CTcpConnectionBase() { CloseSocketHelper(); }

std::size_t CTcpConnectionBase::GetSendQueueCount() const { return m_QueuedItems; }

uint64_t CTcpConnectionBase::GetSendQueueBytes() const { return m_QueuedBytes; }

rdhelper::TcpSocketHolder& CTcpConnectionBase::GetSocket() { return *m_Socket; }

ICmdBuffer& CTcpConnectionBase::GetReceiveBuffer() { return *m_ReceiveBuffer; }

std::shared_ptr<ICmdBuffer> CTcpConnectionBase::TakeReceiveBuffer()
{
    if (m_Reading)
        return nullptr;
    return std::exchange(m_ReceiveBuffer, std::make_shared<CmdBufferImpl>());
}

bool CTcpConnectionBase::IsSendQueueEmpty() const { return m_SendQueue.empty(); }

void CTcpConnectionBase::EnqueueSend(SendItem item)
{
    m_QueuedBytes += item.bytes ? item.bytes->Size() : 0;
    m_SendQueue.push_back(std::move(item));
    m_QueuedItems = m_SendQueue.size();
}

CTcpConnectionBase::SendItem CTcpConnectionBase::TakeFrontSendItem()
{
    SendItem front = std::move(m_SendQueue.front());
    m_SendQueue.pop_front();
    m_QueuedItems = m_SendQueue.size();
    m_QueuedBytes -= front.bytes ? front.bytes->Size() : 0;
    return front;
}

void CTcpConnectionBase::ConsumeFrontSendItem(std::size_t bytes)
{
    m_SendQueue.front().bytes->Consume(bytes);
    m_QueuedBytes -= bytes;
}

void CTcpConnectionBase::ClearSendQueueWithError(const boost::system::error_code& error)
{
    if (!m_SendQueue.empty())
        RD_LOG(Warning, boost::wformat(L"CTcpConnectionBase[%1%]::ClearSendQueueWithError(): SendQueue is not empty. "
                                       L"Throwing away %2% commands") %
                            m_ConnectionId % m_SendQueue.size());
    // Handlers may queue again (and find the connection closing); take the queue out first.
    std::deque<SendItem> dropped;
    dropped.swap(m_SendQueue);
    m_QueuedItems = 0;
    m_QueuedBytes = 0;
    for (const SendItem& item : dropped)
        CallCompletionHandlers(item.handlers, error);
}

namespace {

// One write hands the system at most this many buffers (asio gathers no more): ranges beyond them
// would be built for nothing, and under a long queue rebuilt at every write.
constexpr std::size_t kMaxGatheredRanges = 64;

// The buffers of one write with the bytes they point into, which they keep until the completion
// has run, also when a close throws the queue away meanwhile.
struct InFlightWrite {
    std::vector<boost::asio::const_buffer> buffers;
    std::vector<std::shared_ptr<ICmdBuffer>> held;
};

// The write's buffer sequence: a view of the buffers above, so that the operation copies two
// pointers rather than the whole list.
struct InFlightBuffers {
    const boost::asio::const_buffer* first;
    const boost::asio::const_buffer* last;
    const boost::asio::const_buffer* begin() const { return first; }
    const boost::asio::const_buffer* end() const { return last; }
};

} // namespace

void CTcpConnectionBase::WriteSendQueue()
{
    // Up to the first marker: its handler must run only once everything before it is written.
    std::vector<ByteRange> ranges;
    ranges.reserve(std::min(m_SendQueue.size(), kMaxGatheredRanges));
    for (const SendItem& item : m_SendQueue) {
        if (!item.bytes || ranges.size() == kMaxGatheredRanges)
            break;
        ranges.push_back({item.bytes->Data(), item.bytes->Size()});
    }
    AsyncWrite(std::move(ranges));
}

void CTcpConnectionBase::AsyncWrite(std::vector<ByteRange> ranges)
{
    auto inFlight = std::make_shared<InFlightWrite>();
    inFlight->buffers.reserve(ranges.size());
    inFlight->held.reserve(ranges.size());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        inFlight->buffers.emplace_back(ranges[i].data, ranges[i].size);
        inFlight->held.push_back(m_SendQueue[i].bytes);
    }
    const InFlightBuffers buffers{inFlight->buffers.data(), inFlight->buffers.data() + inFlight->buffers.size()};
    auto self = SharedAs<CTcpConnectionBase>();
    m_Socket->socket.async_write_some(
        buffers, boost::asio::bind_executor(m_Strand.GetImpl().strand,
                                            [self, inFlight](const boost::system::error_code& error, std::size_t bytes) {
                                                self->HandleWrite(error, bytes);
                                            }));
}

void CTcpConnectionBase::PostEmptyWrite()
{
    m_Strand.Post([self = SharedAs<CTcpConnectionBase>()] { self->HandleWrite({}, 0); });
}

void CTcpConnectionBase::HandleWrite(const boost::system::error_code& error, std::size_t bytes)
{
    if (m_SendQueue.empty()) {
        const int level = m_Closing ? Verbose : Critical;
        RD_LOG(level, boost::wformat(L"CTcpConnectionBase[%1%]::HandleWrite(): SendQueue is empty, Closing: %2%") %
                          m_ConnectionId % m_Closing.load());
        m_Sending = false;
        return;
    }
    if (error) {
        RD_LOG(Info, boost::wformat(L"IConnection[%1%]::HandleWrite(): Send failed with Error: %2% %3%, "
                                    L"bytes_transferred=%4%") %
                         m_ConnectionId % error.value() % rdhelper::Utf8ToWString(error.message()) % bytes);
        ClearSendQueueWithError(error);
        m_Sending = false;
        Close(false);
        return;
    }
    const bool carried = bytes > 0 && GetCarrier() != nullptr;
    AddBytesSent(bytes);
    std::size_t left = bytes;
    do {
        SendItem& front = m_SendQueue.front();
        const std::size_t size = front.bytes ? front.bytes->Size() : 0;
        if (size > left) {
            front.bytes->Consume(left);
            m_QueuedBytes -= left;
            break;
        }
        SendItem done = std::move(front);
        m_SendQueue.pop_front();
        m_QueuedItems = m_SendQueue.size();
        m_QueuedBytes -= size;
        left -= size;
        CallCompletionHandlers(done.handlers, {});
    } while (left > 0 && !m_SendQueue.empty());

    if (m_SendQueue.empty())
        m_Sending = false;
    else
        ContinueSending();
    if (carried && RestartTimeOutAfterWrite())
        ResetTimeout();
}

void CTcpConnectionBase::StartReadInternal()
{
    if (m_Reading)
        return;
    m_Reading = true;
    const uint32_t chunk = m_ReadChunkSize;
    AsyncRead(m_ReceiveBuffer->Prepare(chunk), chunk);
    ResetTimeout();
}

void CTcpConnectionBase::AsyncRead(uint8_t* room, std::size_t length)
{
    // The next read asked for while a completion is handled takes what has already arrived at
    // once; DeliverReads hands it on when the handling returns. Whatever finds nothing waiting, or
    // an error, goes the asynchronous way, which reports it.
    if (m_ReadsAtOnceLeft > 0 && length > 0) {
        const ssize_t taken = ::recv(m_Socket->socket.native_handle(), room, length, MSG_DONTWAIT);
        if (taken > 0) {
            --m_ReadsAtOnceLeft;
            m_ReadAtOnce = std::size_t(taken);
            return;
        }
    }
    auto self = SharedAs<CTcpConnectionBase>();
    m_Socket->socket.async_read_some(
        boost::asio::buffer(room, length),
        boost::asio::bind_executor(m_Strand.GetImpl().strand,
                                   [self](const boost::system::error_code& error, std::size_t bytes) {
                                       self->DeliverReads(error, bytes);
                                   }));
}

void CTcpConnectionBase::DeliverReads(const boost::system::error_code& error, std::size_t bytes)
{
    m_ReadsAtOnceLeft = kReadsAtOnce;
    HandleRead(error, bytes, *m_ReceiveBuffer);
    while (m_ReadAtOnce > 0) {
        const std::size_t taken = std::exchange(m_ReadAtOnce, 0);
        // Closed meanwhile: the read ends as an asynchronous one would.
        if (m_Closing)
            HandleRead(boost::asio::error::operation_aborted, 0, *m_ReceiveBuffer);
        else
            HandleRead({}, taken, *m_ReceiveBuffer);
    }
    m_ReadsAtOnceLeft = 0;
}

void CTcpConnectionBase::HandleReadError(const boost::system::error_code& error, std::size_t, ICmdBuffer&)
{
    // The peer's end of stream lets what is queued go out first.
    if (error == boost::asio::error::eof) {
        Close(true);
        return;
    }
    if (!m_Closing) {
        const std::shared_ptr<RemoteSession> session = GetRemoteSession();
        RD_LOG(Error, boost::wformat(L"CTcpConnectionBase[%1%]::HandleReadError(): Error occured.  ClientID: %2% IP: "
                                     L"%3% Category: %4%, Error: %5% (%6%)") %
                          m_ConnectionId % (session ? session->GetClientID() : 0) % rdhelper::IPv4ToString(m_RemoteIp) %
                          rdhelper::Utf8ToWString(error.category().name()) % error.value() %
                          rdhelper::Utf8ToWString(error.message()));
    }
    Close(false);
}

void CTcpConnectionBase::ConnectInternal(const std::optional<rdhelper::ProxyOptions>&, int connectTimeoutSeconds)
{
    auto resolve = std::make_shared<Resolve>();
    resolve->timeoutSeconds = connectTimeoutSeconds;
    auto self = SharedAs<CTcpConnectionBase>();
    m_Strand.Dispatch([self, resolve] {
        self->ResolveHost([self, resolve](const boost::system::error_code& error, std::vector<uint32_t> addresses) {
            resolve->addresses = std::move(addresses);
            self->HandleResolve(resolve, error);
        });
    });
}

void CTcpConnectionBase::ResolveHost(ResolveHandler done)
{
    // Only families with a configured local address, except for a dotted address: glibc does not
    // count loopback as configured, so on a machine with only loopback it would refuse to resolve
    // even "127.0.0.1".
    boost::system::error_code notNumeric;
    boost::asio::ip::make_address_v4(m_Host, notNumeric);
    const auto flags = notNumeric ? tcp::resolver::address_configured : tcp::resolver::numeric_host;
    auto resolver = std::make_shared<tcp::resolver>(*rdhelper::CIOService::GetIOService());
    resolver->async_resolve(
        tcp::v4(), m_Host, std::to_string(m_RemotePort), flags,
        boost::asio::bind_executor(m_Strand.GetImpl().strand,
                                   [resolver, done = std::move(done)](const boost::system::error_code& error,
                                                                      const tcp::resolver::results_type& results) {
                                       std::vector<uint32_t> addresses;
                                       for (const auto& entry : results)
                                           if (entry.endpoint().address().is_v4())
                                               addresses.push_back(entry.endpoint().address().to_v4().to_uint());
                                       done(error, std::move(addresses));
                                   }));
}

void CTcpConnectionBase::HandleResolve(const std::shared_ptr<Resolve>& resolve, const boost::system::error_code& error)
{
    // Closed while the name was being resolved: nothing may open the socket again, and the
    // caller still learns the outcome.
    if (m_Closing) {
        ConnectFinished(ConnectResult_Failed);
        return;
    }
    if (error || resolve->addresses.empty()) {
        RD_LOG(Critical, boost::wformat(L"CTcpConnectionBase[%1%]::HandleResolve(): Resolve failed, %2%, Error: %3%") %
                             m_ConnectionId % rdhelper::Utf8ToWString(m_Host) %
                             rdhelper::Utf8ToWString(error ? error.message() : "no address"));
        ConnectFinished(ConnectResult_Failed);
        return;
    }
    m_Timer.ExpiresAfter(std::chrono::seconds(resolve->timeoutSeconds));
    m_Timer.AsyncWait(OnStrand(&CTcpConnectionBase::HandleConnectTimeout));
    resolve->next = 0;
    ConnectEndpoint(resolve);
}

void CTcpConnectionBase::ConnectEndpoint(const std::shared_ptr<Resolve>& resolve)
{
    const tcp::endpoint endpoint(boost::asio::ip::address_v4(resolve->addresses[resolve->next]), m_RemotePort);
    ++resolve->next;
    auto self = SharedAs<CTcpConnectionBase>();
    try {
        if (!m_Socket->socket.is_open())
            m_Socket->socket.open(endpoint.protocol());
        m_Socket->socket.async_connect(endpoint, boost::asio::bind_executor(m_Strand.GetImpl().strand,
                                                                            [self, resolve](const boost::system::error_code& error) {
                                                                                self->HandleConnect(resolve, error);
                                                                            }));
    } catch (const boost::system::system_error& e) {
        m_Timer.Cancel();
        RD_LOG(Critical, boost::wformat(L"CTcpConnectionBase[%1%]::ConnectEndpoint(): Caught exception on async_connect. "
                                        L"ErrorCode: %2%, What: %3%") %
                             m_ConnectionId % e.code().value() % rdhelper::Utf8ToWString(e.what()));
        ConnectFinished(ConnectResult_Failed);
    }
}

void CTcpConnectionBase::HandleConnect(const std::shared_ptr<Resolve>& resolve, const boost::system::error_code& error)
{
    // Already reported (timed out); a close meanwhile ends the attempt as a failure.
    if (!m_ConnectHandler)
        return;
    if (m_Closing) {
        ConnectFinished(ConnectResult_Failed);
        return;
    }
    if (error) {
        if (resolve->next < resolve->addresses.size()) {
            boost::system::error_code ignored;
            m_Socket->socket.close(ignored);
            ConnectEndpoint(resolve);
            return;
        }
        m_Timer.Cancel();
        RD_LOG(Info, boost::wformat(L"CTcpConnectionBase[%1%]::HandleConnect(): Connect failed to dest-ip %2%:%3% with "
                                    L"error %4% %5%") %
                         m_ConnectionId % rdhelper::Utf8ToWString(m_Host) % m_RemotePort % error.value() %
                         rdhelper::Utf8ToWString(error.message()));
        ConnectFinished(ConnectResult_Failed);
        return;
    }
    const std::shared_ptr<RemoteSession> session = GetRemoteSession();
    if (!session) {
        // The connect time-out, still running, ends the attempt.
        RD_LOG(Critical, boost::wformat(L"CTcpConnectionBase[%1%]::HandleConnect(): remoteSession is NULL") % m_ConnectionId);
        return;
    }
    m_Timer.Cancel();
    SetIPsAndPorts(*m_Socket);
    RD_LOG(Verbose, boost::wformat(L"CTcpConnectionBase[%1%]::HandleConnect(): Connect to %2%:%3%, IP: %4% was successful.") %
                        m_ConnectionId % rdhelper::Utf8ToWString(m_Host) % m_RemotePort %
                        rdhelper::IPv4ToString(m_RemoteIp));
    const std::shared_ptr<AsioSettings> settings = GetTransportSettings();
    if (session->GetSessionType() == RemoteSession::SessionType_RoutingSession &&
        (!settings || settings->GetBool(AsioSettings::kDisableNagle))) {
        boost::system::error_code ignored;
        m_Socket->socket.set_option(tcp::no_delay(true), ignored);
    }
    OnConnected();
}

void CTcpConnectionBase::OnConnected() { ConnectFinished(ConnectResult_Connected); }

void CTcpConnectionBase::HandleAcceptInternal()
{
    if (m_Closing) {
        RD_LOG(Error, boost::wformat(L"CTcpConnectionBase[%1%]::HandleAcceptInternal(): Connnection is already closing") %
                          m_ConnectionId);
        return;
    }
    SetIPsAndPorts(*m_Socket);
    StartReading();
}

bool CTcpConnectionBase::ShutdownHelper()
{
    if (!m_Socket->socket.is_open())
        return false;
    boost::system::error_code error;
    m_Socket->socket.shutdown(tcp::socket::shutdown_send, error);
    if (!error)
        return true;
    RD_LOG(Error, boost::wformat(L"CTcpConnectionBase[%1%]::ShutdownHelper(): shutdown returned error. ErrorCode=%2% "
                                 L"ErrorText: %3%") %
                      m_ConnectionId % error.value() % rdhelper::Utf8ToWString(error.message()));
    return false;
}

void CTcpConnectionBase::CloseSocketHelper()
{
    if (!m_Socket || !m_Socket->socket.is_open())
        return;
    boost::system::error_code error;
    m_Socket->socket.close(error);
    if (error)
        RD_LOG(Warning, boost::wformat(L"CTcpConnectionBase[%1%]::CloseSocketHelper(): m_Socket.close() returned error: %2%") %
                            m_ConnectionId % rdhelper::Utf8ToWString(error.message()));
}

} // namespace rdasiolib
