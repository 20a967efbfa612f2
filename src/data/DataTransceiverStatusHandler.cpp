#include "data/DataTransceiverStatusHandler.h"

#include "platform/MonotonicClock.h"

#include <boost/format.hpp>

namespace rddatatransceiver {

namespace {

uint64_t HandlerClockNow() { return rdplatform::MonotonicClock::NowMicroseconds(); }

// A transfer whose sender or receiver was given and is gone has ended, reported or not.
bool TransmissionGone(const DataTransceiverTransferStatus& transfer)
{
    const std::weak_ptr<ITransmission> transmission = transfer.GetTransmission();
    const std::weak_ptr<ITransmission> none;
    const bool given = transmission.owner_before(none) || none.owner_before(transmission);
    return given && transmission.expired();
}

} // namespace

std::wstring FormatByteSize(uint64_t bytes)
{
    static const wchar_t* const kUnits[] = {L"byte", L"KB", L"MB", L"GB", L"TB", L"PB"};
    uint64_t value = bytes;
    int divisions = 0;
    if (value >= 1024) {
        uint64_t before = 0;
        do {
            before = value;
            value /= 1024;
            ++divisions;
        } while (before >= 1048576 && divisions < 5);
    }
    return std::to_wstring(value) + L" " + kUnits[divisions];
}

DataTransceiverStatusHandler::DataTransceiverStatusHandler(int32_t kind, const std::shared_ptr<LogDrivers>& drivers)
    : m_kind(kind)
{
    if (drivers)
        for (const auto& driver : *drivers)
            AddLogDriver(driver);
}

void DataTransceiverStatusHandler::AddLogDriver(const std::shared_ptr<IDataTransceiverLogDriver>& driver)
{
    if (!driver)
        return;
    std::lock_guard lock(m_driversLock);
    m_drivers[driver->GetKey()] = driver;
}

void DataTransceiverStatusHandler::RemoveLogDriver(const std::shared_ptr<IDataTransceiverLogDriver>& driver)
{
    if (!driver)
        return;
    std::lock_guard lock(m_driversLock);
    m_drivers.erase(driver->GetKey());
}

void DataTransceiverStatusHandler::StartTransfer(uint32_t direction, std::weak_ptr<ITransmission> transmission,
                                                 uint32_t transferID, uint32_t totalSizeLow, uint32_t totalSizeHigh,
                                                 rdhelper::ParticipantIdentifier participant, uint8_t flag)
{
    auto transfer = std::make_shared<DataTransceiverTransferStatus>(direction, std::move(transmission), flag, totalSizeLow,
                                                                    totalSizeHigh, participant);
    std::lock_guard lock(m_transfersLock);
    // Records of transfers whose transmission went without ending them go now.
    std::erase_if(m_transfers, [](const auto& entry) { return TransmissionGone(*entry.second); });
    m_transfers[transferID] = transfer;
    std::lock_guard driversLock(m_driversLock);
    for (const auto& [key, driver] : m_drivers)
        if (auto item = driver->CreateTransferItem(transfer))
            transfer->SetDriverItem(key, std::move(item));
}

bool DataTransceiverStatusHandler::AddFile(uint32_t transferID, uint32_t fileID, uint32_t sizeLow, uint32_t sizeHigh,
                                           const std::wstring& fileName)
{
    const auto transfer = GetTransfer(transferID);
    if (!transfer)
        return false;
    transfer->SetFileStatus(fileID, std::make_shared<DataTransceiverFileStatus>(sizeLow, sizeHigh, fileName));
    if (ShouldNotify(transfer))
        ReportProgress(transfer);
    return true;
}

bool DataTransceiverStatusHandler::AddProgress(uint32_t transferID, uint32_t fileID, uint64_t byteCount)
{
    const auto transfer = GetTransfer(transferID);
    if (!transfer)
        return false;
    transfer->AddFileBytes(fileID, byteCount);
    if (ShouldNotify(transfer))
        ReportProgress(transfer);
    return true;
}

bool DataTransceiverStatusHandler::SetFileState(uint32_t transferID, uint32_t fileID, uint32_t state)
{
    const auto transfer = GetTransfer(transferID);
    if (!transfer)
        return false;
    transfer->SetFileState(fileID, state);
    if (!transfer->GetFlag())
        EndTransfer(transferID, state);
    return true;
}

bool DataTransceiverStatusHandler::EndTransfer(uint32_t transferID, uint32_t completionCode)
{
    std::lock_guard lock(m_transfersLock);
    const auto found = m_transfers.find(transferID);
    if (found == m_transfers.end())
        return false;
    const std::shared_ptr<DataTransceiverTransferStatus> transfer = found->second;
    m_transfers.erase(found);
    transfer->SetCompletionCode(completionCode);
    if (transfer->GetReportingFlag()) {
        const uint32_t percent =
            completionCode == uint32_t(CompletionCode::Complete) ? 100 : transfer->GetProgressPercent();
        NotifyLogDrivers(transfer, ProgressText(percent), kEndReportMilliseconds);
    }
    return true;
}

bool DataTransceiverStatusHandler::ShouldNotify(const std::shared_ptr<DataTransceiverTransferStatus>& transfer)
{
    if (!transfer)
        return false;
    const uint64_t now = HandlerClockNow();
    if (!transfer->GetReportingFlag() && now - transfer->GetCreationTime() >= kFirstReportAfterMicroseconds &&
        transfer->GetProgressPercent() <= kLargestPercentToStartReporting)
        transfer->SetReportingFlag(1);
    if (!transfer->GetReportingFlag())
        return false;
    return now - transfer->GetLastReportTime() > kReportIntervalMicroseconds;
}

void DataTransceiverStatusHandler::NotifyLogDrivers(const std::shared_ptr<DataTransceiverTransferStatus>& transfer,
                                                    const std::wstring& text, uint32_t durationMilliseconds)
{
    if (!transfer)
        return;
    std::lock_guard lock(m_driversLock);
    for (const auto& [key, driver] : m_drivers) {
        uint8_t decision = transfer->GetDriverDecision(key);
        if (decision == DataTransceiverTransferStatus::kNotDecided) {
            decision = DecideLogDriver(transfer, key) ? 1 : 0;
            transfer->SetDriverDecision(key, decision);
        }
        if (decision != 1)
            continue;
        // A weak reference: a driver that keeps the callable must not keep the handler alive.
        std::weak_ptr<DataTransceiverStatusHandler> handler = weak_from_this();
        const uint32_t transmissionID = transfer->GetTransmissionID();
        driver->Report(transfer, text, GetCancelText(), durationMilliseconds, [handler, transmissionID] {
            if (const auto self = handler.lock())
                self->CancelTransfer(transmissionID);
        });
    }
}

void DataTransceiverStatusHandler::ForwardToLogDriver(int32_t driverKey, int32_t first, int32_t second)
{
    std::lock_guard lock(m_driversLock);
    const auto found = m_drivers.find(driverKey);
    if (found != m_drivers.end())
        found->second->Forward(first, second);
}

void DataTransceiverStatusHandler::CancelTransfer(uint32_t transferID)
{
    const auto transfer = GetTransfer(transferID);
    if (!transfer)
        return;
    if (const auto transmission = transfer->GetTransmission().lock())
        transmission->Abort(transferID);
}

std::shared_ptr<DataTransceiverTransferStatus> DataTransceiverStatusHandler::GetTransfer(uint32_t transferID) const
{
    std::lock_guard lock(m_transfersLock);
    const auto found = m_transfers.find(transferID);
    return found == m_transfers.end() ? nullptr : found->second;
}

size_t DataTransceiverStatusHandler::TransferCount() const
{
    std::lock_guard lock(m_transfersLock);
    return m_transfers.size();
}

std::wstring DataTransceiverStatusHandler::ProgressText(uint32_t percent) const
{
    try {
        return (boost::wformat(GetProgressText()) % percent).str();
    } catch (const boost::io::format_error&) {
        return {};
    }
}

void DataTransceiverStatusHandler::ReportProgress(const std::shared_ptr<DataTransceiverTransferStatus>& transfer)
{
    NotifyLogDrivers(transfer, ProgressText(transfer->GetProgressPercent()), kProgressReportMilliseconds);
    transfer->SetLastReportTime(HandlerClockNow());
}

} // namespace rddatatransceiver
