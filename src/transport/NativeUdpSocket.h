// The UDP transport's one real socket: IPv4, bound to a port of the system's choice, with
// 131072-byte send and receive buffers, on the process-wide I/O service. Owned by exactly one
// connection and used on its strand; it has no lock of its own.
#pragma once

#include "transport/IUdpSocket.h"

#include <atomic>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace rdasiolib {

class NativeUdpSocket : public IUdpSocket {
public:
    static constexpr int kSocketBufferSize = 131072;
    static constexpr std::size_t kReceiveSize = 65535;
    static constexpr uint16_t kDefaultRemotePort = 5938;

    // Throws boost::system::system_error ("open", "bind", "set_option").
    explicit NativeUdpSocket(boost::asio::io_context& service);
    ~NativeUdpSocket() override;

    bool IsOpen() const override;
    void Connect(const Endpoint& endpoint) override;
    void Shutdown(uint64_t connectionId) override;
    void AsyncSendTo(const std::shared_ptr<IUdpCmdBuffer>& buffer, CompletionHandler handler) override;
    void AsyncSendTo(const std::shared_ptr<IUdpCmdBuffer>& buffer, const Endpoint& endpoint,
                     CompletionHandler handler) override;
    // sendmmsg without waiting; what the system does not take at once goes on one by one once the
    // socket is writable again.
    void AsyncSendBatch(const std::vector<std::shared_ptr<IUdpCmdBuffer>>& buffers, BatchHandler handler) override;
    void AsyncReceiveFrom(const std::shared_ptr<IUdpCmdBuffer>& buffer, CompletionHandler handler) override;
    void AsyncReceiveFrom(const std::shared_ptr<IUdpCmdBuffer>& buffer, Endpoint& sender, CompletionHandler handler) override;
    std::size_t TryReceiveFrom(const std::shared_ptr<IUdpCmdBuffer>& buffer, Endpoint& sender,
                               boost::system::error_code& error) override;
    Endpoint& GetRemoteEndpoint() override { return m_RemoteEndpoint; }
    Endpoint GetLocalEndpoint(boost::system::error_code& error) const override;
    UdpSocketHolder& GetSocket() override { return *m_Socket; }

    // The sender of the last datagram received without an endpoint of the caller's.
    const Endpoint& GetSenderEndpoint() const { return m_SenderEndpoint; }

private:
    std::unique_ptr<UdpSocketHolder> m_Socket;
    Endpoint m_RemoteEndpoint;
    Endpoint m_SenderEndpoint;
    // Sends of a batch that wait for room in the system's buffer.
    std::shared_ptr<std::atomic<std::size_t>> m_Waiting = std::make_shared<std::atomic<std::size_t>>(0);
};

// On the process-wide I/O service unless another is given.
std::unique_ptr<IUdpSocket> CreateNativeUdpSocket();
std::unique_ptr<IUdpSocket> CreateNativeUdpSocket(boost::asio::io_context& service);

} // namespace rdasiolib
