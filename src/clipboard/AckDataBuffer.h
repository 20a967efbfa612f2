// The pipe between the receiving thread, which appends the partner's packets of one clipboard
// item, and one reader, which takes the bytes out in pieces on its own thread. Bytes are
// acknowledged to the partner only as the reader consumes them (one acknowledgement per packet
// length read), so a slow reader slows the sender. The buffer also issues the item's request and
// the reader's cancel, waits a bounded time for data, and keeps the small items the sender pushed
// ahead so that they are served without a request.
//
// What a partner can make it hold is bounded: an item's bytes beyond the size the reader expects,
// bytes for no running item, and packets arriving while a mebibyte already waits for the reader
// are refused (the item fails with code 2 and the partner is told to cancel); the pushed-ahead
// items hold at most a mebibyte. The bytes live in a ring, so a read costs what it copies.
#pragma once

#include "clipboard/TransmissionStatus.h"
#include "core/LogRepeatLimiter.h"
#include "data/DataTransceiverPackets.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace rddatatransceiver {

class TransmissionControl;

class AckDataBuffer {
public:
    // The item's state as readers see it.
    enum State : int32_t {
        Running = 0,
        SourceFailed = 1, // the partner could not read the item
        Aborted = 2,      // by the reader, a stop of the receiver, or the partner had no data
        Complete = 4,
        TimedOut = 5, // only as a read's result
        Success = 6,
    };

    static constexpr uint32_t kInitialCapacity = 1024 * 1024;
    // Unread bytes after which a further packet is refused.
    static constexpr uint32_t kMostAhead = 1024 * 1024;
    static constexpr uint32_t kMostPrefetched = 1024 * 1024;
    // Items held at most, whatever their lengths: an empty item costs its entry all the same.
    static constexpr uint32_t kMostPrefetchedItems = 1024;
    static constexpr uint32_t kNoIndex = 0xFFFFFFFF;
    // The waits for data: a reader on the main thread gives up sooner than the download queue.
    static constexpr uint32_t kMainThreadWaitMilliseconds = 5000;
    static constexpr uint32_t kDownloadWaitMilliseconds = 60000;

    using StatusSink = std::function<void(const TransmissionStatus&)>;

    AckDataBuffer(TransmissionID transmissionId, uint32_t streamId, StatusSink sink,
                  std::shared_ptr<TransmissionControl> control, uint64_t ownerValue);
    // Aborts the current item (done when it was complete, else cancel) and wakes a waiting reader.
    ~AckDataBuffer();
    AckDataBuffer(const AckDataBuffer&) = delete;
    AckDataBuffer& operator=(const AckDataBuffer&) = delete;

    void Reset();
    // The reader's request for one item of `size` bytes. More than `limit` bytes fail the item; the
    // limit is the size unless the caller knows the size announced is not the data's.
    void Start(uint32_t row, uint32_t dataIndex, uint64_t size);
    void Start(uint32_t row, uint32_t dataIndex, uint64_t size, uint64_t limit);
    // The receiving side's packet; false when it was refused.
    bool Append(const uint8_t* bytes, uint32_t length, bool acknowledge);
    void AddPrefetched(const std::vector<ExtendedData>& items);
    // 4 and 6 complete the item; any other code fails it with that code.
    void SetState(int32_t code);
    // The reader gives up: done when the item was complete, else cancel and fail with Aborted.
    void Abort();
    // Up to `most` bytes; exactly `most` until the item is complete. `result` is Success,
    // the failure code, TimedOut when no data came within `waitMilliseconds` of the test clock, or
    // 0 when the buffer went away.
    uint32_t Read(uint32_t most, uint8_t* destination, int32_t& result,
                  uint32_t waitMilliseconds = kDownloadWaitMilliseconds);

    bool IsRunning() const;
    uint32_t GetDataIndex() const;
    TransmissionID GetTransmissionId() const { return m_transmissionId; }
    uint32_t GetStreamId() const { return m_streamId; }
    uint64_t GetOwnerValue() const { return m_ownerValue; }
    // Bytes waiting for the reader, and the pushed-ahead bytes held.
    uint32_t GetStoredLength() const;
    uint32_t GetPrefetchedLength() const;
    bool HasPrefetched(uint32_t row, uint32_t dataIndex) const;

private:
    void SendStatus(int32_t kind, uint32_t format = 0, uint32_t index = 0);
    // Each with the lock held.
    void ResetLocked();
    void AppendLocked(const uint8_t* bytes, uint32_t length);
    bool SetStateLocked(int32_t code);
    void Refuse(uint32_t length, const wchar_t* line, const wchar_t* why);

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    uint64_t m_signals = 0; // moves with every append and state change
    bool m_destroying = false;

    // The ring: m_used bytes from m_head on, wrapping at m_capacity.
    std::unique_ptr<uint8_t[]> m_store;
    uint32_t m_capacity = 0;
    uint32_t m_head = 0;
    uint32_t m_used = 0;

    uint64_t m_consumed = 0;
    bool m_acknowledge = true;
    bool m_complete = false;
    bool m_failed = false;
    int32_t m_state = Success;
    uint32_t m_ackUnit = 0;
    uint32_t m_dataIndex = 0;
    uint64_t m_received = 0; // of the current item
    uint64_t m_limit = 0;

    const TransmissionID m_transmissionId;
    const uint32_t m_streamId;
    const uint64_t m_ownerValue;
    const StatusSink m_sink;
    const std::shared_ptr<TransmissionControl> m_control;

    std::map<uint32_t, std::shared_ptr<std::map<uint32_t, std::vector<uint8_t>>>> m_prefetched;
    uint32_t m_prefetchedLength = 0;
    uint32_t m_prefetchedItems = 0;
    rdhelper::LogRepeatLimiter m_log;
};

} // namespace rddatatransceiver
