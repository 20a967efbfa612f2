// The sending half of the keep-alive channel to a router: every transport command the network side
// sends into the server network waits in its one ordered queue, goes to the bound keep-alive
// remote session in batches within a 1 MiB in-flight window, and leaves the queue only once both
// written and acknowledged. After a reconnect the queue goes out again from its head. A router
// that leaves too much unacknowledged has its connection ended. Abstract: KeepAliveSessionOutgoing
// adds the connection to a router and says when the channel is ready.
#pragma once

#include "core/CCommand.h"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace rdhelper {
class CStrand;
}

namespace rdasiolib {

class RemoteSession;

class KeepAliveSession : public std::enable_shared_from_this<KeepAliveSession> {
public:
    struct QueueEntry {
        rdhelper::CCommand command;
        // The entry survives a new connection and goes out again; without it, it is dropped then.
        bool resendAfterReconnect = false;
    };

    // The payload bytes in write never go beyond this.
    static constexpr uint32_t kMaxBytesInWrite = 0x100000;
    // The batch's vector is reserved for this size of entry.
    static constexpr uint32_t kTypicalEntryBytes = 32768;
    // Payload bytes handed to a connection and not acknowledged by the router beyond which that
    // connection is ended: a router that acknowledges nothing would have the queue grow without end.
    static constexpr uint32_t kUnacknowledgedByteLimit = 16777216;

    // The queue's figures, for diagnostics and tests; read on the strand.
    struct QueueFigures {
        std::size_t entries = 0;
        uint32_t queuedBytes = 0;
        uint32_t bytesInWrite = 0;
        uint32_t sendIndex = 0;
        uint32_t ackIndex = 0;
        uint32_t handedCount = 0;
        bool operator==(const QueueFigures&) const = default;
    };

    KeepAliveSession();
    virtual ~KeepAliveSession();
    KeepAliveSession(const KeepAliveSession&) = delete;
    KeepAliveSession& operator=(const KeepAliveSession&) = delete;

    // Safe from any thread; the work is posted onto the strand, never run inside the call. The
    // sender hears nothing of the delivery: the queue makes it reliable.
    void SendCommand(const rdhelper::CCommand& command, bool resendAfterReconnect);
    void SendCommand(rdhelper::CCommand&& command, bool resendAfterReconnect);
    // An empty vector posts nothing.
    void SendCommands(const std::vector<rdhelper::CCommand>& commands, bool resendAfterReconnect);
    void SendCommands(std::vector<rdhelper::CCommand>&& commands, bool resendAfterReconnect);

    // Dispatched onto the strand: run before returning when the caller may run there now.
    void PostStart();
    // Stop, then the bound remote session (if it still exists) is ended.
    void PostStop();

    // On the strand from here on.
    virtual void KeepAliveChannelInitialized(const std::shared_ptr<RemoteSession>& session);
    // An empty pointer changes nothing.
    virtual void SetRemoteSession(const std::shared_ptr<RemoteSession>& session);
    // Drops the reference; the bound ID stays, so that late completions are still told apart.
    virtual void ResetRemoteSession();
    // After a new connection: entries without the resend flag go, the rest waits from the head.
    virtual void SendCompleteQueue();
    virtual void TrySend();
    virtual bool IsChannelReady() const = 0;
    virtual void Start() {}
    virtual void Stop() {}

    rdhelper::CStrand& GetStrand() const { return *m_Strand; }
    QueueFigures GetQueueFigures() const;
    uint64_t GetBoundRemoteSessionID() const { return m_BoundSessionID; }

protected:
    std::shared_ptr<RemoteSession> GetRemoteSession() const { return m_Session.lock(); }
    // The completion of a batch's write (isAck false) or acknowledgement (true) of `count` entries
    // sent on the remote session with that ID.
    void HandleWriteAck(const boost::system::error_code& error, bool isAck, uint32_t count, uint64_t sessionId);

private:
    void EnqueueCommand(rdhelper::CCommand&& command, bool resendAfterReconnect);
    void TrimHead();
    // Ends the bound connection, once, when the router owes too many acknowledgements.
    void EndAtUnacknowledgedLimit(RemoteSession& session);
    uint32_t LengthOf(std::size_t first, uint32_t count) const;

    std::unique_ptr<rdhelper::CStrand> m_Strand;
    // Everything below is touched on the strand only.
    std::weak_ptr<RemoteSession> m_Session;
    uint64_t m_BoundSessionID = 0;
    std::deque<QueueEntry> m_Queue;
    uint32_t m_QueuedBytes = 0;
    uint32_t m_BytesInWrite = 0;
    // Entries counted from the head: written, acknowledged, handed to the remote session.
    uint32_t m_SendIndex = 0;
    uint32_t m_AckIndex = 0;
    uint32_t m_HandedCount = 0;
    // The lengths of the entries from AckIndex up to the handed count.
    uint32_t m_UnacknowledgedBytes = 0;
    bool m_EndedForAcknowledgements = false;
};

} // namespace rdasiolib
