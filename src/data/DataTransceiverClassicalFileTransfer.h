// The classic file transfer of a session's data transceiver, as far as the interface asks it:
// its table of transfers, whether one of them is running, and clearing them all when the
// session's transfers are reset. Readers take the table's shared lock, changes its exclusive one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <shared_mutex>

namespace rddatatransceiver {

class DataTransceiverClassicalFileTransfer {
public:
    // Adds or replaces the transfer of an ID with whether it runs.
    void SetTransfer(uint32_t transferId, bool active);
    void RemoveTransfer(uint32_t transferId);
    bool HasActiveTransfer() const;
    void ClearTransfers();
    std::size_t GetTransferCount() const;

private:
    mutable std::shared_mutex m_lock;
    std::map<uint32_t, bool> m_transfers;
};

} // namespace rddatatransceiver
