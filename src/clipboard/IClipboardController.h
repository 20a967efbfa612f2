// The process's clipboard controller as the other clipboard classes reach it: the transports
// register as recipients of local clipboard changes, the change listener reports changes, a
// snapshot reports its finished content, and the session's clipboard feature asks whether an
// announcement is one of this process's own snapshots and hands over a partner's legacy text.
#pragma once

#include "clipboard/ClipboardRecords.h"
#include "core/ParticipantIdentifier.h"

#include <memory>
#include <string>

namespace rddatatransceiver {

class IDataTransceiverInstanceClipboard;

class IClipboardController {
public:
    virtual ~IClipboardController() = default;

    // Builds what the controller runs on (legacy clipboard, change listener, thread).
    virtual void Init() = 0;
    // Stops the thread and releases what Init built. Never on the controller's own thread.
    virtual void Shutdown() = 0;
    // Adds the transport as a recipient of local clipboard changes; one without a participant
    // is not added.
    virtual void StartSynchronizeClipboard(std::weak_ptr<IDataTransceiverInstanceClipboard> recipient) = 0;
    virtual void StopSynchronizeClipboard(const rdhelper::ParticipantIdentifier& participant) = 0;
    // The local clipboard changed. Any thread; it only sets an event.
    virtual void NotifyClipboardChanged() = 0;
    // A snapshot's content is ready (it may be empty: nothing is announced then). The origin is
    // the participant whose data this process put on the local clipboard, else the zero one.
    virtual void ClipboardDataAvailable(ClipboardSnapshotID id, std::shared_ptr<ClipboardContent> content,
                                        const rdhelper::ParticipantIdentifier& origin) = 0;
    virtual void RegisterSnapshotID(ClipboardSnapshotID id) = 0;
    // Whether the ID is one of this process's snapshots, so that an announcement of it that comes
    // back is dropped.
    virtual bool IsKnownSnapshotID(ClipboardSnapshotID id) = 0;
    // Plain text a partner sent over the legacy path.
    virtual void ReceivedLegacyClipboardText(const std::wstring& text) = 0;
    // True from the start of Shutdown: a snapshot being taken gives up before its next read of
    // the clipboard, since each read may wait for the main thread that Shutdown holds.
    virtual bool IsStopping() const { return false; }
};

using ClipboardControllerWeakPtr = std::weak_ptr<IClipboardController>;

} // namespace rddatatransceiver
