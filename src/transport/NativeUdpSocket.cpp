#include "transport/NativeUdpSocket.h"

#include "core/Logging.h"
#include "ipc/CIOService.h"
#include "transport/IUdpCmdBuffer.h"
#include "transport/UdpSocketHolder.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/format.hpp>
#include <boost/system/system_error.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace rdasiolib {

namespace {

using boost::asio::ip::udp;

// Unused slots stay empty ranges, which a scatter/gather operation skips.
std::array<boost::asio::const_buffer, UdpConstBuffers::kMaxRanges> ToAsio(const UdpConstBuffers& ranges)
{
    std::array<boost::asio::const_buffer, UdpConstBuffers::kMaxRanges> buffers{};
    std::size_t i = 0;
    for (const auto& range : ranges)
        buffers[i++] = boost::asio::const_buffer(range.data, range.size);
    return buffers;
}

std::array<boost::asio::mutable_buffer, UdpMutableBuffers::kMaxRanges> ToAsio(const UdpMutableBuffers& ranges)
{
    std::array<boost::asio::mutable_buffer, UdpMutableBuffers::kMaxRanges> buffers{};
    std::size_t i = 0;
    for (const auto& range : ranges)
        buffers[i++] = boost::asio::mutable_buffer(range.data, range.size);
    return buffers;
}

void ThrowOn(const boost::system::error_code& error, const char* what)
{
    if (error)
        throw boost::system::system_error(error, what);
}

} // namespace

NativeUdpSocket::NativeUdpSocket(boost::asio::io_context& service)
    : m_Socket(std::make_unique<UdpSocketHolder>(service)),
      m_RemoteEndpoint(boost::asio::ip::address_v4::any(), kDefaultRemotePort),
      m_SenderEndpoint(boost::asio::ip::address_v4::any(), 0)
{
    udp::socket& socket = m_Socket->socket;
    boost::system::error_code error;
    socket.open(udp::v4(), error);
    ThrowOn(error, "open");
    socket.bind(udp::endpoint(boost::asio::ip::address_v4::any(), 0), error);
    if (error) {
        boost::system::error_code ignored;
        socket.close(ignored);
        ThrowOn(error, "bind");
    }
    socket.set_option(boost::asio::socket_base::receive_buffer_size(kSocketBufferSize), error);
    if (!error)
        socket.set_option(boost::asio::socket_base::send_buffer_size(kSocketBufferSize), error);
    ThrowOn(error, "set_option");
}

NativeUdpSocket::~NativeUdpSocket()
{
    boost::system::error_code ignored;
    m_Socket->socket.close(ignored);
}

bool NativeUdpSocket::IsOpen() const { return m_Socket->socket.is_open(); }

void NativeUdpSocket::Connect(const Endpoint& endpoint)
{
    udp::socket& socket = m_Socket->socket;
    boost::system::error_code error;
    if (!socket.is_open()) {
        socket.open(endpoint.address().is_v4() ? udp::v4() : udp::v6(), error);
        ThrowOn(error, "connect");
    }
    socket.connect(endpoint, error);
    ThrowOn(error, "connect");
}

void NativeUdpSocket::Shutdown(uint64_t connectionId)
{
    udp::socket& socket = m_Socket->socket;
    if (!socket.is_open())
        return;
    boost::system::error_code error;
    socket.close(error);
    if (error == boost::asio::error::would_block || error == boost::asio::error::try_again) {
        // A close of a non-blocking descriptor may ask to be retried; in blocking mode it is not.
        boost::system::error_code ignored;
        socket.non_blocking(false, ignored);
        socket.close(error);
    }
    if (error)
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"NativeUdpSocket[%1%]::~Shutdown: m_Socket.close() returned error: %2%") % connectionId %
                   rdhelper::Utf82WString(error.message()));
}

void NativeUdpSocket::AsyncSendTo(const std::shared_ptr<IUdpCmdBuffer>& buffer, CompletionHandler handler)
{
    AsyncSendTo(buffer, m_RemoteEndpoint, std::move(handler));
}

void NativeUdpSocket::AsyncSendTo(const std::shared_ptr<IUdpCmdBuffer>& buffer, const Endpoint& endpoint,
                                  CompletionHandler handler)
{
    m_Socket->socket.async_send_to(ToAsio(buffer->DatagramData()), endpoint,
                                   [buffer, handler = std::move(handler)](const boost::system::error_code& error,
                                                                          std::size_t transferred) { handler(error, transferred); });
}

void NativeUdpSocket::AsyncSendBatch(const std::vector<std::shared_ptr<IUdpCmdBuffer>>& buffers, BatchHandler handler)
{
    // One system call for many datagrams and one completion for all it took: the connection's
    // send loop hands over everything the window allows at once.
    constexpr std::size_t kChunk = 64;
    std::array<mmsghdr, kChunk> messages;
    std::array<std::array<iovec, UdpConstBuffers::kMaxRanges>, kChunk> ranges;
    udp::socket& socket = m_Socket->socket;
    // Datagrams still waiting for room go first: none may be overtaken.
    const int descriptor = socket.is_open() && *m_Waiting == 0 ? socket.native_handle() : -1;
    SendResults done;
    done.reserve(buffers.size());
    std::size_t next = 0;
    while (next < buffers.size()) {
        const std::size_t count = std::min(kChunk, buffers.size() - next);
        for (std::size_t i = 0; i < count; ++i) {
            const UdpConstBuffers data = buffers[next + i]->DatagramData();
            std::size_t used = 0;
            for (const auto& range : data)
                if (range.size != 0)
                    ranges[i][used++] = {const_cast<uint8_t*>(range.data), range.size};
            messages[i] = {};
            messages[i].msg_hdr.msg_name = m_RemoteEndpoint.data();
            messages[i].msg_hdr.msg_namelen = static_cast<socklen_t>(m_RemoteEndpoint.size());
            messages[i].msg_hdr.msg_iov = ranges[i].data();
            messages[i].msg_hdr.msg_iovlen = used;
        }
        const int sent = descriptor < 0 ? -1 : ::sendmmsg(descriptor, messages.data(), unsigned(count), MSG_DONTWAIT);
        if (sent > 0) {
            for (int i = 0; i < sent; ++i)
                done.emplace_back(boost::system::error_code(), messages[std::size_t(i)].msg_len);
            next += std::size_t(sent);
            continue;
        }
        const int failure = errno;
        if (descriptor < 0 || failure == EAGAIN || failure == EWOULDBLOCK || failure == EINTR)
            break;
        // The system refused the first one: it has that error, the others are tried.
        done.emplace_back(boost::system::error_code(failure, boost::asio::error::get_system_category()), 0);
        ++next;
    }
    if (!done.empty())
        boost::asio::post(socket.get_executor(), [handler, done = std::move(done)] { handler(0, done); });
    // A full send buffer: the rest waits for room, in order.
    for (std::size_t i = next; i < buffers.size(); ++i) {
        ++*m_Waiting;
        AsyncSendTo(buffers[i], [handler, i, waiting = m_Waiting](const boost::system::error_code& error, std::size_t bytes) {
            --*waiting;
            handler(i, {{error, bytes}});
        });
    }
}

void NativeUdpSocket::AsyncReceiveFrom(const std::shared_ptr<IUdpCmdBuffer>& buffer, CompletionHandler handler)
{
    AsyncReceiveFrom(buffer, m_SenderEndpoint, std::move(handler));
}

void NativeUdpSocket::AsyncReceiveFrom(const std::shared_ptr<IUdpCmdBuffer>& buffer, Endpoint& sender,
                                       CompletionHandler handler)
{
    m_Socket->socket.async_receive_from(ToAsio(buffer->PrepareDatagram(kReceiveSize)), sender,
                                        [buffer, handler = std::move(handler)](const boost::system::error_code& error,
                                                                               std::size_t transferred) {
                                            buffer->SetReceivedSize(error ? 0 : transferred);
                                            handler(error, transferred);
                                        });
}

std::size_t NativeUdpSocket::TryReceiveFrom(const std::shared_ptr<IUdpCmdBuffer>& buffer, Endpoint& sender,
                                            boost::system::error_code& error)
{
    udp::socket& socket = m_Socket->socket;
    if (!socket.is_open()) {
        error = boost::asio::error::would_block;
        return 0;
    }
    std::array<iovec, UdpMutableBuffers::kMaxRanges> ranges{};
    std::size_t used = 0;
    for (const auto& range : buffer->PrepareDatagram(kReceiveSize))
        if (range.size != 0)
            ranges[used++] = {range.data, range.size};
    msghdr message{};
    message.msg_name = sender.data();
    message.msg_namelen = static_cast<socklen_t>(sender.capacity());
    message.msg_iov = ranges.data();
    message.msg_iovlen = used;
    const ssize_t received = ::recvmsg(socket.native_handle(), &message, MSG_DONTWAIT);
    if (received < 0) {
        const int failure = errno;
        error = failure == EAGAIN || failure == EWOULDBLOCK || failure == EINTR
                    ? boost::system::error_code(boost::asio::error::would_block)
                    : boost::system::error_code(failure, boost::asio::error::get_system_category());
        buffer->SetReceivedSize(0);
        return 0;
    }
    sender.resize(message.msg_namelen);
    error = {};
    buffer->SetReceivedSize(std::size_t(received));
    return std::size_t(received);
}

NativeUdpSocket::Endpoint NativeUdpSocket::GetLocalEndpoint(boost::system::error_code& error) const
{
    Endpoint endpoint = m_Socket->socket.local_endpoint(error);
    return error ? Endpoint(udp::v4(), 0) : endpoint;
}

std::unique_ptr<IUdpSocket> CreateNativeUdpSocket() { return CreateNativeUdpSocket(*rdhelper::CIOService::GetIOService()); }

std::unique_ptr<IUdpSocket> CreateNativeUdpSocket(boost::asio::io_context& service)
{
    return std::make_unique<NativeUdpSocket>(service);
}

} // namespace rdasiolib
