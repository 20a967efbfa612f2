// One meeting participant's end of the routing: the streams it subscribes to and the streams it
// registered, single commands sent straight to it, and its send queue, where routed packets wait
// by priority and leave in batches of at most 64 KiB, one write at a time. A queue that passes
// its limit disconnects the participant once and takes nothing more. The meeting control makes
// one per participant; the stream routers and the cache replay feed the queue.
#pragma once

#include "core/CParticipant.h"
#include "transport/PriorizedCommmand.h"

#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace rdhelper {
class BCommand;
class CCommand;
class CDeadlineTimer;
class CStrand;
class LogRepeatLimiter;
} // namespace rdhelper

namespace rdasiolib {

class CSubscriber;
class DataStreamRouter;
class IRemoteSender;

class CParticipantRouter : public rdhelper::CParticipant, public std::enable_shared_from_this<CParticipantRouter> {
public:
    using CommandPtr = std::shared_ptr<PriorizedCommmand>;

    // Queue bounds, in payload bytes (ulLength).
    static constexpr uint32_t kMaxBatchBytes = 65536;
    static constexpr uint32_t kMaxQueueBytes = 10485760;
    static constexpr uint32_t kWarnQueueBytes = 5242880;
    // Each queued command costs a few hundred bytes besides its payload: without a bound on their
    // number, 10 MiB of the smallest packets would hold twenty times that.
    static constexpr std::size_t kMaxQueueCommands = 65536;
    static constexpr uint32_t kWarningIntervalMs = 1001;
    // The storage of one written command up to this size is kept for the next batch's copy.
    static constexpr uint32_t kKeptCommandBytes = 16384;
    // Commands sent straight (answers, notices, relays) that the session has not yet written are
    // bounded as the queue is: a participant that stops reading cannot make them pile up.
    static constexpr uint32_t kMaxDirectBytes = kMaxQueueBytes;
    static constexpr uint32_t kMaxDirectCommands = kMaxQueueCommands;
    // A failed batch is written again after a pause, a bounded number of times; then the
    // participant is disconnected.
    static constexpr uint32_t kWriteRetryDelayMs = 500;
    static constexpr uint32_t kMaxWriteRetries = 3;
    // Disconnect reasons.
    static constexpr uint32_t kReasonQueueOverflow = 22;
    static constexpr uint32_t kReasonWriteFailed = 22;

    explicit CParticipantRouter(const rdhelper::BCommand& participantCommand);
    explicit CParticipantRouter(const rdhelper::ParticipantIdentifier& id);
    ~CParticipantRouter() override;
    CParticipantRouter(const CParticipantRouter&) = delete;
    CParticipantRouter& operator=(const CParticipantRouter&) = delete;

    // Queues a routed packet: posted to the router's strand, never run in the caller's stack.
    // Safe from any thread and under the caller's locks.
    virtual void SendPriorizedCommand(const CommandPtr& command);
    // Sends one command straight to the participant, outside the queue; false without a live
    // session, or once the participant has overflowed.
    bool SendCCommand(const rdhelper::CCommand& command);

    void SetRemoteSession(const std::shared_ptr<IRemoteSender>& session);
    std::shared_ptr<IRemoteSender> GetRemoteSession() const;
    // Whether the session is that very sender object (and still alive); cheap to ask of every
    // participant of a meeting.
    bool IsRemoteSession(const std::shared_ptr<IRemoteSender>& sender) const;

    // Subscriptions: at most one entry per stream. An entry whose subscriber has gone is replaced.
    bool AddSubscriber(const std::shared_ptr<CSubscriber>& subscriber);
    bool RemoveSubscriber(uint32_t streamId);
    std::shared_ptr<CSubscriber> GetSubscriber(uint32_t streamId) const;
    // Own streams.
    bool AddStream(const std::shared_ptr<DataStreamRouter>& stream);
    bool RemoveStream(uint32_t streamId);
    // Live entries only, ascending stream ID.
    std::vector<std::shared_ptr<DataStreamRouter>> GetSubscribedStreams() const;
    std::vector<std::shared_ptr<DataStreamRouter>> GetOwnStreams() const;
    // Entries, live or not; for the table bounds.
    std::size_t GetSubscriptionCount() const;
    std::size_t GetOwnStreamCount() const;
    bool HasSubscription(uint32_t streamId) const;

    // Queue figures, read from any thread.
    uint32_t GetBytesInQueue() const { return m_BytesInQueue.load(std::memory_order_relaxed); }
    uint32_t GetQueueHighWater() const { return m_QueueHighWater.load(std::memory_order_relaxed); }
    uint64_t GetDiscardedBytes() const { return m_DiscardedBytes.load(std::memory_order_relaxed); }
    uint32_t GetDirectBytes() const { return m_DirectBytes.load(std::memory_order_relaxed); }
    bool HasOverflowed() const { return m_Overflowed.load(std::memory_order_relaxed); }
    // True while a batch is gathered or on its way.
    bool IsSending() const { return m_Sending.load(std::memory_order_relaxed); }

    rdhelper::CStrand& GetStrand() const { return *m_Strand; }

protected:
    // The strand steps.
    void EnqueueCommand(const CommandPtr& command);
    void SendNextCommand();
    void HandleWrite(const boost::system::error_code& error);
    void RetryWrite(const boost::system::error_code& error);
    // HandleWrite's work; true when the next batch is to be written now.
    bool WriteDone(const boost::system::error_code& error);

private:
    struct QueueOrder {
        bool operator()(const CommandPtr& a, const CommandPtr& b) const { return PriorizedCommmandCompare()(a, b); }
    };

    // Once only: the participant has passed a bound; its session is disconnected.
    void Overflow(uint32_t bytes, const wchar_t* what);
    void DiscardCommand(const CommandPtr& command);
    void ReleaseBatch(bool written);
    std::wstring Name() const;

    // Strand state.
    std::vector<CommandPtr> m_Queue; // a heap in QueueOrder
    std::atomic<uint32_t> m_BytesInQueue{0};
    std::atomic<uint32_t> m_QueueHighWater{0};
    uint32_t m_LastWarning = 0;
    bool m_Warned = false;
    std::unique_ptr<rdhelper::CStrand> m_Strand;
    std::shared_ptr<const std::vector<rdhelper::CCommand>> m_Batch;
    // A written batch that nobody else holds any more, emptied for the next one.
    std::shared_ptr<std::vector<rdhelper::CCommand>> m_SpareBatch;
    // A write that completes inside SendCommands is taken up after the call, without a post.
    bool m_InSendCommands = false;
    bool m_CompletedInline = false;
    boost::system::error_code m_InlineError;
    // The packets of the batch, held until its write completed, so their completions follow it.
    std::vector<CommandPtr> m_BatchSources;
    uint32_t m_WriteRetries = 0;
    std::unique_ptr<rdhelper::CDeadlineTimer> m_RetryTimer; // made on the first failed write
    std::atomic<bool> m_Sending{false};
    std::atomic<bool> m_Overflowed{false};
    std::atomic<uint64_t> m_DiscardedBytes{0};
    std::atomic<uint32_t> m_DirectBytes{0};
    std::atomic<uint32_t> m_DirectCommands{0};
    std::unique_ptr<rdhelper::LogRepeatLimiter> m_LogLimiter;

    // Guards the two tables and the session.
    mutable std::mutex m_Mutex;
    std::map<uint32_t, std::weak_ptr<CSubscriber>> m_Subscriptions;
    std::map<uint32_t, std::weak_ptr<DataStreamRouter>> m_OwnStreams;
    std::weak_ptr<IRemoteSender> m_RemoteSession;
    // The session's address, compared before the session is locked.
    std::atomic<const IRemoteSender*> m_RemoteSessionKey{nullptr};
};

} // namespace rdasiolib
