// The socket half shared by the TCP connections and both ends of the HTTP tunnel: resolve and
// connect with one time-out over all addresses, the send queue written in one gathered write,
// reads into one receive buffer, accept, half-close and close. Derived classes decide what
// received bytes become and which carrier they take.
#pragma once

#include "transport/IConnection.h"

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace rdasiolib {

class CmdBufferImpl;

class CTcpConnectionBase : public IConnection {
public:
    // One piece of a gathered write.
    struct ByteRange {
        const uint8_t* data;
        std::size_t size;
    };
    // IPv4 addresses (first group in the high byte) in the order the resolver returned them.
    using ResolveHandler = std::function<void(const boost::system::error_code&, std::vector<uint32_t> addresses)>;

    ~CTcpConnectionBase() override;

    std::size_t GetSendQueueCount() const override;
    uint64_t GetSendQueueBytes() const override;
    // The socket the accept server accepts into.
    virtual rdhelper::TcpSocketHolder& GetSocket();

protected:
    CTcpConnectionBase(PortIndex portIndex, ConnectionProtocol protocol);

    void HandleReadError(const boost::system::error_code& error, std::size_t bytes, ICmdBuffer& buffer) override;
    void ClearSendQueueWithError(const boost::system::error_code& error) override;
    void WriteSendQueue() override;
    void PostEmptyWrite() override;
    void StartReadInternal() override;
    void ConnectInternal(const std::optional<rdhelper::ProxyOptions>& proxy, int connectTimeoutSeconds) override;
    bool ShutdownHelper() override;
    void CloseSocketHelper() override;
    void HandleAcceptInternal() override;
    bool IsSendQueueEmpty() const override;
    void EnqueueSend(SendItem item) override;

    // True only where writes count as activity (the incoming HTTP tunnel).
    virtual bool RestartTimeOutAfterWrite() const { return false; }
    // Re-arms the inactivity time-out; called whenever a read starts.
    virtual void ResetTimeout() = 0;
    virtual void OnConnected();
    // Resolves the host to IPv4 addresses off the I/O worker; `done` runs on the strand.
    virtual void ResolveHost(ResolveHandler done);
    // One asynchronous send of all ranges (the system may take fewer bytes); HandleWrite runs
    // with the outcome on the strand. No ranges complete at once with 0 bytes.
    virtual void AsyncWrite(std::vector<ByteRange> ranges);
    // One asynchronous receive of up to `length` bytes into the read buffer's prepared room.
    virtual void AsyncRead(uint8_t* room, std::size_t length);
    void HandleWrite(const boost::system::error_code& error, std::size_t bytes);

    ICmdBuffer& GetReceiveBuffer();
    // Hands the receive buffer over with its bytes and reads on into a new one, so a delivery of
    // everything received needs no copy; null while a read into it is under way.
    std::shared_ptr<ICmdBuffer> TakeReceiveBuffer();
    // For connections that carry the queue without the socket's write loop (the outgoing tunnel).
    const std::deque<SendItem>& GetSendQueue() const { return m_SendQueue; }
    // Removes the front item; running its handlers is the caller's part.
    SendItem TakeFrontSendItem();
    // The front item's first bytes have gone out; fewer than it holds.
    void ConsumeFrontSendItem(std::size_t bytes);

private:
    struct Resolve {
        std::vector<uint32_t> addresses;
        std::size_t next = 0;
        int timeoutSeconds = ConnectTimeoutSeconds;
    };
    void HandleResolve(const std::shared_ptr<Resolve>& resolve, const boost::system::error_code& error);
    void ConnectEndpoint(const std::shared_ptr<Resolve>& resolve);
    void HandleConnect(const std::shared_ptr<Resolve>& resolve, const boost::system::error_code& error);
    // Runs a read's completion, and after it those of the reads that it started and that found
    // their bytes already there.
    void DeliverReads(const boost::system::error_code& error, std::size_t bytes);

    std::unique_ptr<rdhelper::TcpSocketHolder> m_Socket;
    std::shared_ptr<CmdBufferImpl> m_ReceiveBuffer;
    std::deque<SendItem> m_SendQueue;
    // Reads that take bytes already waiting, without a round through the reactor, before the
    // other work of the I/O thread gets its turn again; small read sizes would otherwise pay one
    // such round for each read. On the strand only, like the two below.
    static constexpr int kReadsAtOnce = 16;
    // How many more a completion being delivered may take; 0 outside DeliverReads.
    int m_ReadsAtOnceLeft = 0;
    // Bytes of a read taken at once, for DeliverReads to hand on.
    std::size_t m_ReadAtOnce = 0;
    // Kept beside the queue for readers outside the strand.
    std::atomic<std::size_t> m_QueuedItems{0};
    std::atomic<uint64_t> m_QueuedBytes{0};
};

} // namespace rdasiolib
