// The sending side of one partner's clipboard stream: the snapshots announced to the partner,
// each with its sender under the snapshot's ID. A request of the partner names the snapshot, a
// format (the row's position in the announced content) and an index (the file number for the file
// contents); the snapshot is asked for that data and answers the sender.
//
// A snapshot is kept until the next announcement finds it without an active transmission. Its
// sender stays behind so that a late request still hears that there is no data, but once the
// stream keeps as many senders as it may, those whose snapshot is gone make room.
//
// Locks: the snapshot table has a lock of its own, never held while a snapshot or a sender is
// called nor while a snapshot is dropped.
#pragma once

#include "clipboard/ClipboardRecords.h"
#include "core/LogRepeatLimiter.h"
#include "data/DataTransmissionSource.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace rddatatransceiver {

class ClipboardSnapshot;
class DataTransceiverBaseParticipantOptions;

class ClipboardSource : public DataTransmissionSource {
public:
    static constexpr uint8_t kDataKind = 1;

    explicit ClipboardSource(std::shared_ptr<DataTransceiverBaseParticipantOptions> options);
    ~ClipboardSource() override;

    // The snapshot was announced to the partner: kept, with a new sender under its ID.
    void AddSnapshot(std::shared_ptr<ClipboardSnapshot> snapshot);
    void SourceRequestData(TransmissionID id, uint32_t format, uint32_t index) override;
    std::shared_ptr<ClipboardSnapshot> GetSnapshot(ClipboardSnapshotID id) const;
    std::size_t SnapshotCount() const;

protected:
    // A cancel of the partner ends the item it was fetching, not the snapshot: the snapshot's
    // sender stays, so that a later paste of it is served. Its other ends finish the sender.
    void PartnerEnded(TransmissionID id, CompletionCode code) override;

private:
    // Senders this source added whose snapshot is gone and that transmit nothing.
    std::vector<TransmissionID> StaleSenders();

    mutable std::mutex m_snapshotsLock;
    std::map<ClipboardSnapshotID, std::shared_ptr<ClipboardSnapshot>> m_snapshots;
    // The IDs of the senders added here (the base forgets some on its own).
    std::set<TransmissionID> m_senderIds;
    // The partner asks for gone snapshots at will.
    rdhelper::LogRepeatLimiter m_log;
};

} // namespace rddatatransceiver
