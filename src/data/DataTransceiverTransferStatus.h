// What the transfer status handler keeps of one transfer: who moves it and to whom, how large it
// is, when it began and was last reported, how it ended, each file's progress, and what each log
// driver decided and made for it. The decisions about reporting belong to the status handler;
// the record is shared across the threads that report transfer events, so its scalars are atomics
// and its maps have locks of their own.
#pragma once

#include "core/ParticipantIdentifier.h"
#include "data/ITransmission.h"
#include "data/TransmissionTypes.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace rddatatransceiver {

// The progress of one file of a transfer. Times are microseconds of the monotonic clock.
class DataTransceiverFileStatus {
public:
    DataTransceiverFileStatus(uint32_t sizeLow, uint32_t sizeHigh, std::wstring name);

    void AddBytes(uint64_t count);
    uint64_t GetTransferredBytes() const { return m_transferred; }
    void SetState(uint32_t state);
    uint32_t GetState() const { return m_state; }
    uint64_t GetSize() const { return m_size; }
    const std::wstring& GetName() const { return m_name; }
    uint64_t GetStartTime() const { return m_startTime; }
    uint64_t GetLastUpdateTime() const { return m_lastUpdate; }

private:
    const uint64_t m_size;
    const std::wstring m_name;
    const uint64_t m_startTime;
    std::atomic<uint64_t> m_transferred{0};
    std::atomic<uint32_t> m_state{0};
    std::atomic<uint64_t> m_lastUpdate;
};

class DataTransceiverTransferStatus {
public:
    static constexpr uint32_t kSending = 1;
    static constexpr uint32_t kReceiving = 2;
    static constexpr uint8_t kNotDecided = 2;

    DataTransceiverTransferStatus(uint32_t direction, std::weak_ptr<ITransmission> transmission, uint8_t flag,
                                  uint32_t totalSizeLow, uint32_t totalSizeHigh, rdhelper::ParticipantIdentifier participant);
    DataTransceiverTransferStatus(const DataTransceiverTransferStatus&) = delete;
    DataTransceiverTransferStatus& operator=(const DataTransceiverTransferStatus&) = delete;

    uint32_t GetDirection() const { return m_direction; }
    std::weak_ptr<ITransmission> GetTransmission() const { return m_transmission; }
    // 0 once the sender or receiver is gone.
    TransmissionID GetTransmissionID() const;
    uint8_t GetFlag() const { return m_flag; }
    rdhelper::ParticipantIdentifier GetParticipant() const { return m_participant; }
    uint64_t GetTotalSize() const { return m_totalSize; }

    void SetFileStatus(uint32_t fileKey, std::shared_ptr<DataTransceiverFileStatus> status);
    std::shared_ptr<DataTransceiverFileStatus> FindFileStatus(uint32_t fileKey) const;
    // Both change nothing for a file key without an entry.
    void SetFileState(uint32_t fileKey, uint32_t state);
    void AddFileBytes(uint32_t fileKey, uint64_t count);
    // The files' bytes against the total size, 0 to 100, the fraction cut off; 0 for a total of 0.
    uint32_t GetProgressPercent() const;

    void SetCompletionCode(uint32_t code) { m_completionCode = code; }
    uint32_t GetCompletionCode() const { return m_completionCode; }
    void SetReportingFlag(uint8_t flag) { m_reporting = flag; }
    uint8_t GetReportingFlag() const { return m_reporting; }
    // Microseconds of the monotonic clock.
    uint64_t GetCreationTime() const { return m_creationTime; }
    void SetLastReportTime(uint64_t time) { m_lastReportTime = time; }
    uint64_t GetLastReportTime() const { return m_lastReportTime; }

    // 1 the driver reports this transfer, 0 it does not, kNotDecided when it has not been asked.
    uint8_t GetDriverDecision(int32_t driverKey) const;
    void SetDriverDecision(int32_t driverKey, uint8_t decision);
    void SetDriverItem(int32_t driverKey, std::shared_ptr<void> item);
    std::shared_ptr<void> GetDriverItem(int32_t driverKey) const;

private:
    const uint32_t m_direction;
    const std::weak_ptr<ITransmission> m_transmission;
    const uint8_t m_flag;
    const rdhelper::ParticipantIdentifier m_participant;
    const uint64_t m_totalSize;
    std::atomic<uint32_t> m_completionCode{0};
    std::atomic<uint8_t> m_reporting{0};
    const uint64_t m_creationTime;
    std::atomic<uint64_t> m_lastReportTime;

    mutable std::mutex m_driverLock;
    std::map<int32_t, uint8_t> m_driverDecisions;
    std::map<int32_t, std::shared_ptr<void>> m_driverItems;

    mutable std::mutex m_fileLock;
    std::map<uint32_t, std::shared_ptr<DataTransceiverFileStatus>> m_files;
};

} // namespace rddatatransceiver
