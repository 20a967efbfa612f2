// The socket through which a UDP connection sends and receives its datagrams. It knows nothing of
// commands: it moves the byte ranges of a UDP command buffer (header fields and content) to and
// from the network as one datagram and reports each completion with the error and byte count.
// NativeUdpSocket is the implementation; tests put lossy or scripted sockets in its place.
#pragma once

#include <boost/asio/error.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace rdasiolib {

class IUdpCmdBuffer;
struct UdpSocketHolder;

class IUdpSocket {
public:
    using Endpoint = boost::asio::ip::udp::endpoint;
    using CompletionHandler = std::function<void(const boost::system::error_code&, std::size_t)>;

    IUdpSocket() = default;
    virtual ~IUdpSocket() = default;
    IUdpSocket(const IUdpSocket&) = delete;
    IUdpSocket& operator=(const IUdpSocket&) = delete;

    virtual bool IsOpen() const = 0;
    // Opens a closed socket for the endpoint's family first; throws boost::system::system_error.
    virtual void Connect(const Endpoint& endpoint) = 0;
    // Closes the socket; never throws. The ID names the connection in the log.
    virtual void Shutdown(uint64_t connectionId) = 0;
    // One datagram of the buffer's DatagramData, to the stored remote endpoint or to the given one.
    virtual void AsyncSendTo(const std::shared_ptr<IUdpCmdBuffer>& buffer, CompletionHandler handler) = 0;
    virtual void AsyncSendTo(const std::shared_ptr<IUdpCmdBuffer>& buffer, const Endpoint& endpoint,
                             CompletionHandler handler) = 0;
    using SendResults = std::vector<std::pair<boost::system::error_code, std::size_t>>;
    // The first buffer's index and the results of it and the ones after it.
    using BatchHandler = std::function<void(std::size_t first, const SendResults& results)>;
    // The buffers as datagrams to the stored remote endpoint, in order. The handler runs, never
    // within the call, once for each run of them that completes together, until every buffer has
    // its result. Here one send per buffer; a socket that can hand several to the system at once
    // overrides it.
    virtual void AsyncSendBatch(const std::vector<std::shared_ptr<IUdpCmdBuffer>>& buffers, BatchHandler handler)
    {
        for (std::size_t i = 0; i < buffers.size(); ++i)
            AsyncSendTo(buffers[i], [handler, i](const boost::system::error_code& error, std::size_t bytes) {
                handler(i, {{error, bytes}});
            });
    }
    // One datagram into the buffer's PrepareDatagram(65535), whose received size is set before the
    // completion runs; the caller commits the byte count.
    // The sender's address goes to the socket's sender endpoint or to the given one, which must
    // stay alive until the completion.
    virtual void AsyncReceiveFrom(const std::shared_ptr<IUdpCmdBuffer>& buffer, CompletionHandler handler) = 0;
    virtual void AsyncReceiveFrom(const std::shared_ptr<IUdpCmdBuffer>& buffer, Endpoint& sender,
                                  CompletionHandler handler) = 0;
    // A datagram that is already there, taken at once like AsyncReceiveFrom's without a
    // completion; would_block when none is (always here: a socket that can look overrides it).
    virtual std::size_t TryReceiveFrom(const std::shared_ptr<IUdpCmdBuffer>&, Endpoint&, boost::system::error_code& error)
    {
        error = boost::asio::error::would_block;
        return 0;
    }
    // The owner writes the partner's or router's address here before sending.
    virtual Endpoint& GetRemoteEndpoint() = 0;
    // An empty IPv4 endpoint and the error when the socket cannot tell (EBADF once closed).
    virtual Endpoint GetLocalEndpoint(boost::system::error_code& error) const = 0;
    // For the socket-option code.
    virtual UdpSocketHolder& GetSocket() = 0;
};

} // namespace rdasiolib
