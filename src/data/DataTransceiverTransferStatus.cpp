#include "data/DataTransceiverTransferStatus.h"

#include "platform/MonotonicClock.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace rddatatransceiver {

namespace {

uint64_t TransferClockNow() { return rdplatform::MonotonicClock::NowMicroseconds(); }

uint64_t Combine(uint32_t low, uint32_t high) { return uint64_t(low) | (uint64_t(high) << 32); }

// The value under `key`, or `absent` when the map has none; the caller holds the map's lock.
template <class Map>
typename Map::mapped_type FoundOr(const Map& map, const typename Map::key_type& key, typename Map::mapped_type absent)
{
    const auto found = map.find(key);
    return found == map.end() ? std::move(absent) : found->second;
}

} // namespace

DataTransceiverFileStatus::DataTransceiverFileStatus(uint32_t sizeLow, uint32_t sizeHigh, std::wstring name)
    : m_size(Combine(sizeLow, sizeHigh)), m_name(std::move(name)), m_startTime(TransferClockNow()), m_lastUpdate(m_startTime)
{
}

void DataTransceiverFileStatus::AddBytes(uint64_t count)
{
    m_transferred += count;
    m_lastUpdate = TransferClockNow();
}

void DataTransceiverFileStatus::SetState(uint32_t state)
{
    m_state = state;
    m_lastUpdate = TransferClockNow();
}

DataTransceiverTransferStatus::DataTransceiverTransferStatus(uint32_t direction, std::weak_ptr<ITransmission> transmission,
                                                             uint8_t flag, uint32_t totalSizeLow, uint32_t totalSizeHigh,
                                                             rdhelper::ParticipantIdentifier participant)
    : m_direction(direction), m_transmission(std::move(transmission)), m_flag(flag), m_participant(participant),
      m_totalSize(Combine(totalSizeLow, totalSizeHigh)), m_creationTime(TransferClockNow()), m_lastReportTime(TransferClockNow())
{
}

TransmissionID DataTransceiverTransferStatus::GetTransmissionID() const
{
    const std::shared_ptr<ITransmission> transmission = m_transmission.lock();
    return transmission ? transmission->GetTransmissionID() : 0;
}

void DataTransceiverTransferStatus::SetFileStatus(uint32_t fileKey, std::shared_ptr<DataTransceiverFileStatus> status)
{
    std::lock_guard lock(m_fileLock);
    m_files[fileKey] = std::move(status);
}

std::shared_ptr<DataTransceiverFileStatus> DataTransceiverTransferStatus::FindFileStatus(uint32_t fileKey) const
{
    std::lock_guard lock(m_fileLock);
    return FoundOr(m_files, fileKey, nullptr);
}

void DataTransceiverTransferStatus::SetFileState(uint32_t fileKey, uint32_t state)
{
    if (const auto file = FindFileStatus(fileKey))
        file->SetState(state);
}

void DataTransceiverTransferStatus::AddFileBytes(uint32_t fileKey, uint64_t count)
{
    if (const auto file = FindFileStatus(fileKey))
        file->AddBytes(count);
}

uint32_t DataTransceiverTransferStatus::GetProgressPercent() const
{
    uint64_t sum = 0;
    {
        std::lock_guard lock(m_fileLock);
        for (const auto& [key, file] : m_files)
            if (file)
                sum += file->GetTransferredBytes();
    }
    if (m_totalSize == 0)
        return 0;
    return uint32_t(std::floor(std::min(double(sum) / double(m_totalSize) * 100.0, 100.0)));
}

uint8_t DataTransceiverTransferStatus::GetDriverDecision(int32_t driverKey) const
{
    std::lock_guard lock(m_driverLock);
    return FoundOr(m_driverDecisions, driverKey, kNotDecided);
}

void DataTransceiverTransferStatus::SetDriverDecision(int32_t driverKey, uint8_t decision)
{
    std::lock_guard lock(m_driverLock);
    m_driverDecisions[driverKey] = decision;
}

void DataTransceiverTransferStatus::SetDriverItem(int32_t driverKey, std::shared_ptr<void> item)
{
    std::lock_guard lock(m_driverLock);
    m_driverItems[driverKey] = std::move(item);
}

std::shared_ptr<void> DataTransceiverTransferStatus::GetDriverItem(int32_t driverKey) const
{
    std::lock_guard lock(m_driverLock);
    return FoundOr(m_driverItems, driverKey, nullptr);
}

} // namespace rddatatransceiver
