// The process connector over a loopback TCP connection, in the local IPC frame. The IPC link
// connects one to the service with StartClient; the service's accept server accepts into one
// (GetSocket) and starts it with StartReading. All completions and every close run on the
// connector's strand on the I/O worker.
#pragma once

#include "core/ByteArrayTuple.h"
#include "ipc/CProcessConnector.h"
#include "ipc/IpcFrame.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace rdhelper {

// The connector's socket, for the accept server (ipc/TcpSocketHolder.h).
struct TcpSocketHolder;

class CTcpProcessConnector : public CProcessConnector {
public:
    // A peer that leaves this many bytes unread while more are sent is closed (EventReadFailed)
    // instead of making this process hold everything sent to it: twice the largest frame a
    // reader accepts.
    static constexpr uint64_t kMaxQueuedBytes = 2 * (uint64_t(kIpcFrameMaxBodyLength) + kIpcFrameHeaderSize);
    // Past the high-water mark the peer lags (WhenSendQueueDrains) until the queue is back under
    // the low-water mark. Senders that hold back at the high mark stay under the bound by a
    // whole largest frame.
    static constexpr uint64_t kSendHighWater = kMaxQueuedBytes / 4;
    static constexpr uint64_t kSendLowWater = kMaxQueuedBytes / 16;
    // A lagging peer that takes not one byte for this long is closed (EventReadFailed): senders
    // that hold back for it would otherwise wait for ever.
    static constexpr std::chrono::seconds kStallLimit{30};

    static std::shared_ptr<CTcpProcessConnector> Create(EventFunction eventFunction);

    // Use Create.
    explicit CTcpProcessConnector(EventFunction eventFunction);
    ~CTcpProcessConnector() override;

    // Connects to the IPv4 address (first group in the most significant byte) and port; with
    // `refusalIsBroken` a refused connect counts as a broken connection. False when the connect
    // could not be started.
    bool StartClient(uint16_t port, bool refusalIsBroken, uint32_t address);
    TcpSocketHolder& GetSocket();
    void StartReading();
    // Asks the kernel who holds the other end; the accept server does, on the worker, before the
    // connector reads. (A client asking at once could find the service's end not yet accepted,
    // which has no owner to vouch for.)
    void LearnPeerCredentials();
    // Sends each frame at once; both ends do it when they connect.
    void DisableNagle();
    // For an accepted peer, before it reads: until the peer has authenticated (IPCAuthStatus), a
    // frame longer than kIpcFrameMaxLengthBeforeAuthentication ends the connection, and so does
    // `timeLimit` passing first; either way with EventReadFailed.
    void LimitUntilAuthenticated(std::chrono::milliseconds timeLimit);

    // Queues the framed command; true whenever the command has a wire form within the frame
    // bound, also when the connection is already closed or the peer reads nothing (it is closed).
    bool SendBCommand(const BCommand& command) override;
    bool WhenSendQueueDrains(std::function<void()> drained) override;
    // The bytes of the frames sent and not yet written.
    uint64_t GetQueuedBytes() const;
    // On the strand, from the event handler.
    std::shared_ptr<BCommand> ReadBCommand() override;
    // Half-closes the connection once every command sent before it, on any thread, has been written.
    void Stop() override;
    void Close(EventFuncError code) override;
    int GetConnectorType() const override { return ConnectorTypeTcp; }
    std::shared_ptr<CStrand> GetEventStrand() const override;
    // Aborted, reset or shut down; refused too when StartClient was told so.
    bool IsConnectionBroken(const boost::system::error_code& error) const override;

    // What LearnPeerCredentials found; empty before it ran or when the kernel gave no owner.
    std::optional<uint32_t> GetVerifiedUserID() const override;
    std::optional<int32_t> GetVerifiedProcessID() const override;

private:
    struct Impl;

    void HandleConnect(const boost::system::error_code& error);
    void HandleRead(const boost::system::error_code& error, std::size_t count);
    void WriteQueued();
    void HandleWrite(const boost::system::error_code& error);
    // What the socket has taken: counted as sent, and out of the queue's bytes.
    void Taken(std::size_t count);
    void TakenSoFar(std::size_t transferred);
    void WriteDone();
    void WriteFailed(const boost::system::error_code& error);
    void ShutdownSending();
    void CloseConnection(EventFuncError code);
    // On the strand: the lag's watch, from the bytes written so far.
    void WatchStall();
    void HandleStallWatch(const boost::system::error_code& error, uint64_t mark);
    // Runs the drain waiters when the queue is back under the low-water mark (or empty).
    void ReleaseDrainWaiters(bool force);
    void PostEvent(EventFuncError code);
    bool IsAuthenticated() const;

    std::unique_ptr<Impl> m_impl;
};

} // namespace rdhelper
