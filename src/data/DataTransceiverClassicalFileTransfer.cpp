#include "data/DataTransceiverClassicalFileTransfer.h"

#include <algorithm>
#include <mutex>

namespace rddatatransceiver {

void DataTransceiverClassicalFileTransfer::SetTransfer(uint32_t transferId, bool active)
{
    std::unique_lock lock(m_lock);
    m_transfers[transferId] = active;
}

void DataTransceiverClassicalFileTransfer::RemoveTransfer(uint32_t transferId)
{
    std::unique_lock lock(m_lock);
    m_transfers.erase(transferId);
}

bool DataTransceiverClassicalFileTransfer::HasActiveTransfer() const
{
    std::shared_lock lock(m_lock);
    return std::any_of(m_transfers.begin(), m_transfers.end(), [](const auto& entry) { return entry.second; });
}

void DataTransceiverClassicalFileTransfer::ClearTransfers()
{
    std::unique_lock lock(m_lock);
    m_transfers.clear();
}

std::size_t DataTransceiverClassicalFileTransfer::GetTransferCount() const
{
    std::shared_lock lock(m_lock);
    return m_transfers.size();
}

} // namespace rddatatransceiver
