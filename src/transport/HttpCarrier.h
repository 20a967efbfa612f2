// The carrier of an HTTP tunnel session as the tunnel connections see it: the session's fast-mode
// state and packet counters, shared by all connections of the session, the queue of bytes that
// wait for a GET answer and the copy of the last answer for a repeated GET. Numbering, parsing
// and the end of the carrier are the carrier base's; queueing and framing the stream carriers'.
#pragma once

#include "transport/ConnectionContainerHttp.h"
#include "transport/TcpCarrierBase.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace rdasiolib {

class HttpCarrier : public TcpCarrierBase {
public:
    enum HttpFastState : int32_t {
        HttpFast_Failed = -1,
        HttpFast_Off = 0,
        HttpFast_HandshakePending = 1,
        HttpFast_On = 2,
        HttpFast_HandshakeTimedOut = 3,
    };
    // Both packet counters start here, so the first GET and POST of a carrier carry 10000001.
    static constexpr uint32_t kInitialPacketNumber = 10000000;

    // What an outgoing tunnel connection tells its carrier about the fast mode.
    class FastModeConnection {
    public:
        virtual ~FastModeConnection() = default;
        virtual bool IsHttpFastHandshakeSucceeded() const = 0;
    };

    HttpCarrier(const std::shared_ptr<RemoteSession>& session, uint64_t carrierId);
    ~HttpCarrier() override;

    CarrierType GetType() const override { return Type_Http; }
    bool CanReconnect() override { return false; }
    rdhelper::CarrierType GetCarrierKind() const override { return rdhelper::CarrierType::Router; }

    // The address recorded for the session, else its first connection's; 0 when neither is known.
    uint32_t GetRemoteIp() const;
    // Whether fast mode is in force, as the first connection (an outgoing one) reports it.
    bool IsHttpFast() const;
    ConnectionContainerHttp& GetConnectionContainer() { return *m_Connections; }

    int32_t GetHttpFastState() const { return m_HttpFastState; }
    void SetHttpFastState(int32_t state) { m_HttpFastState = state; }
    uint32_t GetLastGETPacketNumber() const { return m_LastGETPacketNumber; }
    void SetLastGETPacketNumber(uint32_t number) { m_LastGETPacketNumber = number; }
    // Increments the counter and returns the new value.
    uint32_t NextGETPacketNumber() { return ++m_LastGETPacketNumber; }
    uint32_t GetLastPOSTPacketNumber() const { return m_LastPOSTPacketNumber; }
    void SetLastPOSTPacketNumber(uint32_t number) { m_LastPOSTPacketNumber = number; }
    uint32_t NextPOSTPacketNumber() { return ++m_LastPOSTPacketNumber; }
    // Body bytes received so far of the last POST packet.
    uint32_t GetLastPOSTBytesReceived() const { return m_LastPOSTBytesReceived; }
    void SetLastPOSTBytesReceived(uint32_t count) { m_LastPOSTBytesReceived = count; }
    void AddLastPOSTBytesReceived(uint32_t count) { m_LastPOSTBytesReceived += count; }

    // Appends the bytes to the GET queue and offers them to the first connection with an open
    // GET waiting for data. The callbacks run when the bytes have been written (or failed).
    void QueueGETData(const uint8_t* bytes, std::size_t length, CompletionHandlers callbacks);
    // Moves up to `limit` bytes from the front of the queue to the end of `out`, adding the
    // callbacks of every piece used up to `callbacks`; returns the number of bytes moved.
    std::size_t FillGETResponse(std::vector<uint8_t>& out, std::size_t limit, CompletionHandlers& callbacks);
    std::size_t GetQueuedGETBytes() const;
    // A copy of the bytes of the last GET answer.
    std::vector<uint8_t> GetLastGETData() const;
    void SetLastGETData(const uint8_t* bytes, std::size_t length);

private:
    struct QueuedPiece {
        std::vector<uint8_t> bytes;
        std::size_t taken = 0;
        CompletionHandlers callbacks;
    };

    const std::shared_ptr<ConnectionContainerHttp> m_Connections;
    std::atomic<int32_t> m_HttpFastState{HttpFast_Off};
    std::atomic<uint32_t> m_LastGETPacketNumber{kInitialPacketNumber};
    std::atomic<uint32_t> m_LastPOSTPacketNumber{kInitialPacketNumber};
    std::atomic<uint32_t> m_LastPOSTBytesReceived{0};
    mutable std::mutex m_Lock;
    std::deque<QueuedPiece> m_GETQueue;
    std::size_t m_QueuedGETBytes = 0;
    std::vector<uint8_t> m_LastGETData;
};

} // namespace rdasiolib
