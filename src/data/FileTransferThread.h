// The common base of the classic file transfer's client and server threads: the thread that runs
// the derived body, the queue of the partner's commands with its wake-up, the state set of the
// command types (and phase markers) the side accepts now, the factory that gives every command
// the protocol's envelope, the registration of the file stream, the end-of-session command and a
// text form of the state set for log lines.
//
// The partner decides how much it sends, so the queue is bounded: beyond kMaxQueuedCommands or
// kMaxQueuedBytes the thread ends its session as on any other fatal error of the partner. A single
// command larger than the byte bound is taken into an empty queue (a big folder's listing is one
// command), never behind another.
#pragma once

#include "core/BCommand.h"
#include "core/CEvent.h"
#include "core/CThread.h"
#include "core/LogRepeatLimiter.h"
#include "core/ParticipantIdentifier.h"
#include "data/FileTransferCommands.h"
#include "data/ParticipantOptionsClassicalFileTransfer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace rdshared {
class CParticipantManager;
}

namespace rddatatransceiver {

using FileTransferStateSet = std::set<uint32_t>;

class CFileTransferThread : public std::enable_shared_from_this<CFileTransferThread> {
public:
    // Compared by the client with the partner's version value.
    static constexpr uint32_t kOwnVersion = 0x10000;
    // Bytes read from a file for one RDCmdFT_ReceivedFilePackage.
    static constexpr uint32_t kPackageSize = kMaxPackageSize;
    // Cancellation scopes.
    static constexpr uint8_t kScopeWholeTransfer = 1;
    static constexpr uint8_t kScopeCurrentFile = 0;

    static constexpr std::size_t kMaxQueuedCommands = 1024;
    static constexpr uint64_t kMaxQueuedBytes = 16u * 1024u * 1024u;

    // Phase markers in the state set: above 255, never command types.
    static constexpr uint32_t kStateDownloading = 0x100; // the client receives, the server sends
    static constexpr uint32_t kStateNewFolder = 0x1FF;
    static constexpr uint32_t kStateRename = 0x2FF;
    static constexpr uint32_t kStateDelete = 0x4FF;
    static constexpr uint32_t kStateUploading = 0xFF00; // the client sends, the server receives

    // Stream registration of the classic file transfer.
    static constexpr uint32_t kStreamType = 6;

    CFileTransferThread(const CFileTransferThread&) = delete;
    CFileTransferThread& operator=(const CFileTransferThread&) = delete;

    // The thread body; StartThread runs it and marks the thread ended on every way out.
    virtual void threadRun() = 0;
    // Adds the side's sequence number (parameter 26) and sends; whether the session's channel
    // accepted the command. Derived classes implement it with SendNumbered.
    virtual bool SendCommand(rdhelper::BCommand& command) = 0;
    // A derived destructor must call StopAndJoin first: the thread runs the derived body.
    virtual ~CFileTransferThread();

    // A command of the type with the envelope: class 4, then 245 = 7 when the session's partner
    // cannot use registered streams (the legacy RD6 mode), else 246 = the stream ID; then 1 = 1001.
    rdhelper::BCommand MakeCommand(uint8_t type) const;

    // Queues a partner's command for the thread; true when it was queued. Refused when its
    // participant (248) is not this thread's partner, and when the queue is full (which ends the
    // session).
    bool PostCommand(const std::shared_ptr<rdhelper::BCommand>& command);

    bool IsInState(uint32_t value) const;
    bool IsUploading() const { return IsInState(kStateUploading); }
    bool IsDownloading() const { return IsInState(kStateDownloading); }
    // " Count: N;" and " v," per value, ascending; or the same with line breaks for `oneLine` false.
    std::wstring StatesToString(bool oneLine) const;
    // Sends RDCmdFT_EndSession with the reason after leaving only 255 in the state set. True.
    bool SendEndSession(uint32_t reason);

    // Registers the file stream with the participant manager for the participant and waits until
    // the registration completes (or ReleaseStreamRegistrationWait); true with a stream ID.
    // Throws std::bad_weak_ptr when the object is not owned by a shared pointer.
    bool RegisterFileStream(const std::shared_ptr<rdshared::CParticipantManager>& manager,
                            const rdhelper::ParticipantIdentifier& participant);
    // The registration's completion: result 0 stores parameter 3 of the answer as the stream ID.
    void StreamRegistered(uint32_t result, const rdhelper::BCommand& answer);

    // False once the thread body has returned (true before it starts).
    bool IsRunning() const;

    uint32_t GetStreamId() const { return m_StreamId.load(); }
    const std::shared_ptr<ParticipantOptionsClassicalFileTransfer>& GetOptions() const { return m_Options; }
    // Commands waiting for the thread.
    std::size_t GetQueuedCount() const;
    // Set once the partner overfilled the queue; the thread then ends.
    bool QueueOverflowed() const { return m_QueueOverflowed.load(); }

protected:
    explicit CFileTransferThread(std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options);

    // Starts the thread (once). The body is threadRun, followed by marking the thread ended.
    void StartThread();
    // Requests the stop, wakes the queue and a waiting registration, joins the thread (not when
    // called on the thread itself). Safe to call more than once.
    void StopAndJoin();
    void RequestStop();
    bool IsStopRequested() const;

    // The next queued command; null once a stop is requested, or when `limit` passes first.
    std::shared_ptr<rdhelper::BCommand> WaitForCommand(std::optional<std::chrono::milliseconds> limit);
    // The next queued command without waiting; null when there is none.
    std::shared_ptr<rdhelper::BCommand> TakeCommand();
    void ClearQueue();

    // Adds parameter 26 and sends with send class 136; false without a channel or on refusal.
    bool SendNumbered(rdhelper::BCommand& command, uint32_t sequenceNumber);

    // The state set, under StateMutex (recursive: holders call IsInState again).
    std::recursive_mutex& StateMutex() const { return m_StateMutex; }
    FileTransferStateSet& States() { return m_States; }
    void InsertState(uint32_t value);
    void EraseState(uint32_t value);
    void ClearStates();
    // Empties the set, then inserts the values.
    void SetStates(std::initializer_list<uint32_t> values);

    // Sets the registration event to 4 so that RegisterFileStream returns (at the session's end).
    void ReleaseStreamRegistrationWait();
    // The partner overfilled the queue: logs, flags it and stops the thread, whose end then sends
    // the end of the session. Called on the routing side, outside the queue's lock.
    virtual void OnQueueOverflow();

    // For lines that the partner can make this thread log once per command.
    rdhelper::LogRepeatLimiter& PartnerLog() const { return m_PartnerLog; }

    // Whether the session reached through the options lets the partner use registered streams;
    // true when the session is gone.
    bool PartnerUsesRegisteredStreams() const;

private:
    void RunBody();

    // Started on one thread and joined on another.
    std::mutex m_ThreadLock;
    std::shared_ptr<rdhelper::CThread> m_Thread;
    const std::shared_ptr<rdhelper::CEvent> m_ThreadEnded = std::make_shared<rdhelper::CEvent>(false);
    std::atomic<uint32_t> m_StreamId{0};
    const std::shared_ptr<rdhelper::CEvent> m_StreamRegistered = std::make_shared<rdhelper::CEvent>(true);
    FileTransferStateSet m_States;
    const std::shared_ptr<ParticipantOptionsClassicalFileTransfer> m_Options;

    std::deque<std::shared_ptr<rdhelper::BCommand>> m_Queue;
    uint64_t m_QueuedBytes = 0;
    mutable std::mutex m_QueueMutex;
    std::condition_variable m_QueueCondition;
    // Written under m_QueueMutex so that no waiter misses it.
    std::atomic<bool> m_StopRequested{false};
    std::atomic<bool> m_QueueOverflowed{false};

    mutable std::recursive_mutex m_StateMutex;
    mutable rdhelper::LogRepeatLimiter m_PartnerLog;
};

} // namespace rddatatransceiver
