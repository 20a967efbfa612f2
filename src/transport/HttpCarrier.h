// The carrier of a remote session over the HTTP tunnel. Numbering, acknowledgements, resending
// and the end are the stream carriers'; what differs is how a framed batch leaves. An outgoing
// session hands it to its outgoing tunnel connection like a TCP carrier; an incoming one cannot
// push bytes, so it queues them in the GET send buffer until a waiting GET of the peer takes
// them. The buffer and the tunnel's packet bookkeeping live here because the incoming tunnel
// connections come and go with every request.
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

class CmdStreamBuffer;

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
    // The kinds GetTransportKind reports.
    static constexpr uint32_t kTransportKindHttp = 1;
    static constexpr uint32_t kTransportKindHttpFast = 2;

    // What an outgoing tunnel connection tells its carrier about the fast mode.
    class FastModeConnection {
    public:
        virtual ~FastModeConnection() = default;
        virtual bool IsHttpFastHandshakeSucceeded() const = 0;
    };

    // One written buffer waiting for GET answers: its bytes not yet taken, and the handlers that
    // go with its last byte.
    struct GETSendBufferEntry {
        std::shared_ptr<CmdStreamBuffer> bytes;
        CompletionHandlers handlers;
    };

    HttpCarrier(const std::shared_ptr<RemoteSession>& session, uint64_t carrierId);
    ~HttpCarrier() override;

    bool WriteCommandBuffer(const std::shared_ptr<ICmdBuffer>& buffer, Handler completion) override;
    CarrierType GetType() const override { return Type_Http; }
    uint32_t GetTransportKind() const override;
    void StartReading() override;
    bool CanReconnect() override { return false; }
    rdhelper::CarrierType GetCarrierKind() const override { return rdhelper::CarrierType::Router; }
    // Only the outgoing side answers: on the tunnel the serving side beeps while a GET waits.
    void ProcessKeepAliveBeep() override;

    // The address recorded for the session, else its first connection's; 0 when neither is known.
    uint32_t GetRemoteIp() const;
    // The first connection is an outgoing tunnel connection that has confirmed fast mode.
    bool IsHttpFastConnection() const;
    ConnectionContainerHttp& GetConnectionContainer() { return *m_Connections; }

    // The incoming tunnel connection keeps these; they need no lock of the carrier.
    int32_t GetHttpFastState() const { return m_FastHandshakeState; }
    void SetHttpFastState(int32_t state) { m_FastHandshakeState = state; }
    // Set once a request after the one that opened the session named it: its peer came back.
    void MarkClaimed() { m_Claimed = true; }
    bool IsClaimed() const { return m_Claimed; }
    uint32_t GetLastGETPacketNumber() const { return m_LastGetPacketNumber; }
    void SetLastGETPacketNumber(uint32_t number) { m_LastGetPacketNumber = number; }
    // Increments the counter and returns the new value.
    uint32_t NextGETPacketNumber() { return ++m_LastGetPacketNumber; }
    uint32_t GetLastPOSTPacketNumber() const { return m_LastPostPacketNumber; }
    void SetLastPOSTPacketNumber(uint32_t number) { m_LastPostPacketNumber = number; }
    uint32_t NextPOSTPacketNumber() { return ++m_LastPostPacketNumber; }
    // Body bytes received so far of the last POST packet.
    uint32_t GetLastPOSTBytesReceived() const { return m_PostByteCount; }
    void SetLastPOSTBytesReceived(uint32_t count) { m_PostByteCount = count; }
    void AddLastPOSTBytesReceived(uint32_t count) { m_PostByteCount += count; }

    // Copies the bytes into a block of their own at the back of the GET send buffer and wakes a
    // waiting GET. The handlers run once a GET answer carrying the block's last byte is written.
    void AppendToGETSendBuffer(const uint8_t* bytes, std::size_t count, CompletionHandlers handlers);
    // Moves up to `limit` bytes from the front of the buffer to the end of `target`, adding the
    // handlers of every block used up to `handlers`; returns the number of bytes moved.
    std::size_t TakeFromGETSendBuffer(CmdStreamBuffer& target, std::size_t limit, CompletionHandlers& handlers);
    // The body of the last GET answer, kept for a GET that asks for the same packet again.
    void StoreLastGETResponse(const uint8_t* bytes, std::size_t count);
    std::shared_ptr<CmdStreamBuffer> CopyLastGETResponse() const;
    // Has the first incoming tunnel connection with a GET waiting for data answer it.
    void WakeWaitingGet();

protected:
    void OnEndCarrier() override { ClearCallbacks(); }

private:
    // Completes every queued block's handlers as ended and drops the bytes.
    void ClearCallbacks();

    const std::shared_ptr<ConnectionContainerHttp> m_Connections;
    // Never held while handlers run or a connection is woken.
    mutable std::mutex m_GETLock;
    std::deque<GETSendBufferEntry> m_GETSendBuffer;
    std::atomic<int32_t> m_FastHandshakeState{HttpFast_Off};
    std::atomic<bool> m_Claimed{false};
    std::atomic<uint32_t> m_LastGetPacketNumber{kInitialPacketNumber};
    mutable std::mutex m_ResponseLock;
    const std::unique_ptr<CmdStreamBuffer> m_LastGetResponse;
    std::atomic<uint32_t> m_LastPostPacketNumber{kInitialPacketNumber};
    std::atomic<uint32_t> m_PostByteCount{0};
};

} // namespace rdasiolib
