// What a snapshot answers the sender that asked it for a format's data (with the index of one
// file for the file contents): the data can be produced, so the sender starts transmitting it
// from the snapshot, or it cannot, so the sender tells the partner there is none.
#pragma once

#include "clipboard/ClipboardRecords.h"

#include <cstdint>
#include <memory>

namespace rddatatransceiver {

class ClipboardSnapshot;

class IClipboardSnapshotRequester {
public:
    virtual ~IClipboardSnapshotRequester() = default;

    virtual void SenderTransmit(std::shared_ptr<ClipboardSnapshot> snapshot, uint32_t format, uint32_t index) = 0;
    virtual void SenderSignalNoData(ClipboardSnapshotID id) = 0;
};

} // namespace rddatatransceiver
