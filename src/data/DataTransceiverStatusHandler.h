// Follows the transfers of one data-transceiver feature for one participant and tells its log
// drivers (the objects that show or record transfers) what happens: a transfer starts, files are
// added, bytes arrive, a file changes state, the transfer ends. A transfer is reported only when
// it is still under half done after three seconds, and then at most about once a second. A
// feature derives from it and supplies the texts and which driver reports which transfer.
//
// Locks: the transfers lock comes before the drivers lock. Driver operations run with the drivers
// lock held and must not call back into the handler.
#pragma once

#include "core/ParticipantIdentifier.h"
#include "data/DataTransceiverTransferStatus.h"
#include "data/ITransmission.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rddatatransceiver {

// A byte count as a number and a unit: "512 byte", "1 KB", "2 GB" (divided by 1024 until the
// value before a division is below 1048576, at most to PB).
std::wstring FormatByteSize(uint64_t bytes);

class IDataTransceiverLogDriver {
public:
    virtual ~IDataTransceiverLogDriver() = default;
    // At most one driver per key is registered with a handler.
    virtual int32_t GetKey() const = 0;
    // The driver's own item for a new transfer, kept in the transfer's record; may be empty.
    virtual std::shared_ptr<void> CreateTransferItem(const std::shared_ptr<DataTransceiverTransferStatus>& transfer) = 0;
    virtual void Forward(int32_t first, int32_t second) = 0;
    // `cancel` asks the handler to cancel the transfer; it does nothing once the handler is gone.
    virtual void Report(const std::shared_ptr<DataTransceiverTransferStatus>& transfer, const std::wstring& text,
                        const std::wstring& title, uint32_t durationMilliseconds, std::function<void()> cancel) = 0;
};

class IDataTransceiverStatusHandler {
public:
    virtual ~IDataTransceiverStatusHandler() = default;
    virtual void AddLogDriver(const std::shared_ptr<IDataTransceiverLogDriver>& driver) = 0;
    virtual void RemoveLogDriver(const std::shared_ptr<IDataTransceiverLogDriver>& driver) = 0;
    virtual void StartTransfer(uint32_t direction, std::weak_ptr<ITransmission> transmission, uint32_t transferID,
                               uint32_t totalSizeLow, uint32_t totalSizeHigh, rdhelper::ParticipantIdentifier participant,
                               uint8_t flag) = 0;
    virtual bool AddFile(uint32_t transferID, uint32_t fileID, uint32_t sizeLow, uint32_t sizeHigh,
                         const std::wstring& fileName) = 0;
    virtual bool EndTransfer(uint32_t transferID, uint32_t completionCode) = 0;
    virtual bool SetFileState(uint32_t transferID, uint32_t fileID, uint32_t state) = 0;
    virtual bool AddProgress(uint32_t transferID, uint32_t fileID, uint64_t byteCount) = 0;
    virtual int32_t GetStatusKind() const = 0;
};

class DataTransceiverStatusHandler : public IDataTransceiverStatusHandler,
                                     public std::enable_shared_from_this<DataTransceiverStatusHandler> {
public:
    static constexpr uint64_t kFirstReportAfterMicroseconds = 3001000;
    static constexpr uint32_t kLargestPercentToStartReporting = 49;
    static constexpr uint64_t kReportIntervalMicroseconds = 1000999; // a report comes only after more than this
    static constexpr uint32_t kProgressReportMilliseconds = 60000;
    static constexpr uint32_t kEndReportMilliseconds = 1000;

    using LogDrivers = std::vector<std::shared_ptr<IDataTransceiverLogDriver>>;

    DataTransceiverStatusHandler(int32_t kind, const std::shared_ptr<LogDrivers>& drivers);
    DataTransceiverStatusHandler(const DataTransceiverStatusHandler&) = delete;
    DataTransceiverStatusHandler& operator=(const DataTransceiverStatusHandler&) = delete;

    void AddLogDriver(const std::shared_ptr<IDataTransceiverLogDriver>& driver) override;
    void RemoveLogDriver(const std::shared_ptr<IDataTransceiverLogDriver>& driver) override;
    void StartTransfer(uint32_t direction, std::weak_ptr<ITransmission> transmission, uint32_t transferID,
                       uint32_t totalSizeLow, uint32_t totalSizeHigh, rdhelper::ParticipantIdentifier participant,
                       uint8_t flag) override;
    bool AddFile(uint32_t transferID, uint32_t fileID, uint32_t sizeLow, uint32_t sizeHigh,
                 const std::wstring& fileName) override;
    bool EndTransfer(uint32_t transferID, uint32_t completionCode) override;
    bool SetFileState(uint32_t transferID, uint32_t fileID, uint32_t state) override;
    bool AddProgress(uint32_t transferID, uint32_t fileID, uint64_t byteCount) override;
    int32_t GetStatusKind() const override { return m_kind; }

    // Whether a progress report of the transfer is due now; starts its reporting when it first
    // qualifies.
    virtual bool ShouldNotify(const std::shared_ptr<DataTransceiverTransferStatus>& transfer);
    virtual void NotifyLogDrivers(const std::shared_ptr<DataTransceiverTransferStatus>& transfer, const std::wstring& text,
                                  uint32_t durationMilliseconds);
    virtual void ForwardToLogDriver(int32_t driverKey, int32_t first, int32_t second);
    // Aborts the transmission that moves the transfer, which ends it as aborted.
    virtual void CancelTransfer(uint32_t transferID);
    virtual std::shared_ptr<DataTransceiverTransferStatus> GetTransfer(uint32_t transferID) const;
    size_t TransferCount() const;

protected:
    // The report's text with the placeholder %1% for the percentage.
    virtual std::wstring GetProgressText() const = 0;
    // The title handed to the drivers with each report.
    virtual std::wstring GetCancelText() const = 0;
    virtual bool DecideLogDriver(const std::shared_ptr<DataTransceiverTransferStatus>& transfer, int32_t driverKey) = 0;

private:
    std::wstring ProgressText(uint32_t percent) const;
    void ReportProgress(const std::shared_ptr<DataTransceiverTransferStatus>& transfer);

    const int32_t m_kind;
    mutable std::mutex m_transfersLock;
    std::map<uint32_t, std::shared_ptr<DataTransceiverTransferStatus>> m_transfers;
    mutable std::mutex m_driversLock;
    std::map<int32_t, std::shared_ptr<IDataTransceiverLogDriver>> m_drivers;
};

} // namespace rddatatransceiver
