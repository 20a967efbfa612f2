// One state of the local clipboard, as the controller took it after a change: its ID and its
// platform implementation, which builds the content and later produces single formats. Partners'
// requests for a format (and index) are collected per key, so that the implementation is asked
// once however many senders wait for the same data, and every waiting sender is answered when
// the implementation reports whether the data can be had.
#pragma once

#include "clipboard/ClipboardRecords.h"
#include "clipboard/ClipboardSnapshotImpl.h"
#include "clipboard/IClipboardController.h"
#include "core/LogRepeatLimiter.h"
#include "core/ParticipantIdentifier.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace rddatatransceiver {

class IClipboardSnapshotRequester;
class ITransmitter;

// The key of one requested piece of data: "format;index" in unsigned decimal ("3;4294967295").
std::wstring MakeFormatIndexKey(uint32_t format, uint32_t index);

class ClipboardSnapshot : public std::enable_shared_from_this<ClipboardSnapshot> {
public:
    // With the implementation that ClipboardSnapshotImpl::Create makes.
    explicit ClipboardSnapshot(ClipboardSnapshotID id);
    // With the given implementation (none: every step does nothing).
    ClipboardSnapshot(ClipboardSnapshotID id, std::shared_ptr<ClipboardSnapshotImpl> impl);
    // Runs SnapshotShutdown.
    ~ClipboardSnapshot();
    ClipboardSnapshot(const ClipboardSnapshot&) = delete;
    ClipboardSnapshot& operator=(const ClipboardSnapshot&) = delete;

    ClipboardSnapshotID GetSnapshotId() const { return m_id; }

    void SnapshotShutdown();
    // False without an implementation. When the implementation adopts another ID, the
    // snapshot's and the caller's ID become that one.
    bool SnapshotInit(ClipboardSnapshotID& id);
    bool SnapshotGetProvider(rdhelper::ParticipantIdentifier& provider);
    void SnapshotCreate(ClipboardControllerWeakPtr controller, uint32_t limit, bool addCommonFormats, bool includeFiles,
                        const rdhelper::ParticipantIdentifier& origin);
    // A partner asks for the data of a format and index; the requester is answered with
    // SenderTransmit or SenderSignalNoData, possibly before this returns.
    void SnapshotProvideData(std::shared_ptr<IClipboardSnapshotRequester> requester, uint32_t format, uint32_t index);
    // The implementation's answer for a format and index: every waiting requester hears it.
    void SnapshotSignalAvailable(uint32_t format, uint32_t index, bool available);
    void SnapshotTransmit(uint32_t format, uint32_t index, bool dump, std::shared_ptr<ITransmitter> transmitter);

private:
    ClipboardSnapshotID m_id;
    const std::shared_ptr<ClipboardSnapshotImpl> m_impl;
    // For the lines of each request, which a partner repeats at will; after m_id, which it names.
    rdhelper::LogRepeatLimiter m_log;
    // Recursive: the implementation answers from inside SnapshotProvideData on the same thread.
    std::recursive_mutex m_lock;
    std::set<std::wstring> m_requestedKeys;
    std::map<std::wstring, std::vector<std::shared_ptr<IClipboardSnapshotRequester>>> m_waiting;
};

using ClipboardSnapshotPtr = std::shared_ptr<ClipboardSnapshot>;

} // namespace rddatatransceiver
