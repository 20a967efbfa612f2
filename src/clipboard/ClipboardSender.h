// The sending side of one announced clipboard snapshot towards one partner. Nothing moves until
// the partner asks for a format: the snapshot then answers this sender, which hands the format's
// data to the one transmitter of the snapshot. Every format and file of the snapshot goes
// through that transmitter, one after the other, so the partner sees one transmission per
// snapshot whose ID is the snapshot's ID.
#pragma once

#include "clipboard/ClipboardRecords.h"
#include "clipboard/IClipboardSnapshotRequester.h"
#include "core/LogRepeatLimiter.h"
#include "data/DataSender.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace rddatatransceiver {

class ClipboardSnapshot;
class DataTransceiverBaseParticipantOptions;
class ITransmitter;

class ClipboardSender : public DataSender, public IClipboardSnapshotRequester {
public:
    // The data kind of the clipboard stream's packets.
    static constexpr uint8_t kDataKind = 1;

    ClipboardSender(ClipboardSnapshotID id, std::shared_ptr<DataTransceiverBaseParticipantOptions> options);
    ~ClipboardSender() override;

    // The snapshot can produce the format: its data goes out through the snapshot's transmitter,
    // made by the first request. Throws std::bad_weak_ptr when no shared pointer owns the sender.
    void SenderTransmit(std::shared_ptr<ClipboardSnapshot> snapshot, uint32_t format, uint32_t index) override;
    // The snapshot cannot produce it: the partner learns that there is no data.
    void SenderSignalNoData(ClipboardSnapshotID id) override;

    // The snapshot's transmitter; empty until the first SenderTransmit.
    std::shared_ptr<ITransmitter> GetSnapshotTransmitter() const;

private:
    // Held across the whole of SenderTransmit. The transmitter's callbacks never take it: they
    // go to the base, whose lock is its own.
    mutable std::recursive_mutex m_transmitLock;
    std::shared_ptr<ITransmitter> m_transmitter;
    // The partner asks at will.
    rdhelper::LogRepeatLimiter m_log;
};

} // namespace rddatatransceiver
