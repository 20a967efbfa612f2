// The platform half of a clipboard snapshot: everything that touches the local clipboard. The
// snapshot (ClipboardSnapshot) owns one and forwards each step to it with the snapshot's ID.
#pragma once

#include "clipboard/ClipboardRecords.h"
#include "clipboard/IClipboardController.h"
#include "core/ParticipantIdentifier.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace rddatatransceiver {

class ClipboardSnapshot;
class ITransmitter;

class ClipboardSnapshotImpl {
public:
    virtual ~ClipboardSnapshotImpl() = default;

    // Prepares for this snapshot; may replace the ID by the one of the partner's snapshot whose
    // data the local clipboard holds.
    virtual bool SnapshotInit(ClipboardSnapshotID& id) = 0;
    // True when the local clipboard holds data this process put there for another participant's
    // snapshot; that participant is filled in.
    virtual bool SnapshotGetProvider(ClipboardSnapshotID id, rdhelper::ParticipantIdentifier& provider) = 0;
    // Builds the content and reports it to the controller's ClipboardDataAvailable before it
    // returns. This default reports no content, so a platform without one announces nothing.
    virtual void SnapshotCreate(ClipboardSnapshotID id, ClipboardControllerWeakPtr controller, uint32_t limit,
                                bool addCommonFormats, bool includeFiles, const rdhelper::ParticipantIdentifier& origin);
    // Finds out whether format `format` (the row's position) with `index` can still be produced
    // and answers through the snapshot's SnapshotSignalAvailable.
    virtual void SnapshotProvideData(ClipboardSnapshotID id, uint32_t format, uint32_t index,
                                     std::weak_ptr<ClipboardSnapshot> snapshot) = 0;
    // Produces the data and hands it to the transmitter (or tells it there is none). With `dump`
    // the data is also written to a file for diagnosis.
    virtual void SnapshotTransmit(ClipboardSnapshotID id, uint32_t format, uint32_t index, bool dump,
                                  std::shared_ptr<ITransmitter> transmitter) = 0;
    // The snapshot is going away.
    virtual void SnapshotShutdown(ClipboardSnapshotID id) = 0;

    // Makes the platform's implementation for each new snapshot. Until one is set (at start-up,
    // by the program that has a clipboard) snapshots have none and every step does nothing.
    using Factory = std::function<std::shared_ptr<ClipboardSnapshotImpl>()>;
    static void SetFactory(Factory factory);
    static std::shared_ptr<ClipboardSnapshotImpl> Create();
};

} // namespace rddatatransceiver
