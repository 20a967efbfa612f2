// The process's one clipboard controller, shared by every session that synchronises the
// clipboard. It keeps one recipient (the partner's clipboard transport) per participant, listens
// for local clipboard changes while it has any, and on its own thread ("ClipboardController")
// takes a snapshot after a change, at most once a second, and offers its content and plain text
// to every recipient. It keeps the snapshots that transfers still read from, remembers the IDs of
// all of them so that an announcement of one coming back can be told apart, and writes a
// partner's legacy text to the local clipboard unless it equals the last text seen.
#pragma once

#include <chrono>

#include "clipboard/ClipboardRecords.h"
#include "clipboard/IClipboardController.h"
#include "core/CEvent.h"
#include "core/ParticipantIdentifier.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>

namespace rddatatransceiver {

class ClipboardChangeListener;
class ClipboardSnapshot;
class IDataTransceiverInstanceClipboard;
class LegacyClipboard;

class ClipboardController : public IClipboardController, public std::enable_shared_from_this<ClipboardController> {
public:
    // The most formats a snapshot is asked to list.
    static constexpr uint32_t kFormatLimit = 256;
    static constexpr uint64_t kPauseMilliseconds = 1000;

    // The process's controller, built and started by the first use; every Acquire is matched by
    // one Release, and the last Release shuts it down. A later Acquire builds a new one.
    static std::shared_ptr<ClipboardController> Acquire();
    static void Release();

    // Makes the change listener in Init; without one, the listener on the desktop's clipboard.
    using ListenerFactory = std::function<std::shared_ptr<ClipboardChangeListener>()>;
    explicit ClipboardController(ListenerFactory makeListener = {}) : m_makeListener(std::move(makeListener)) {}
    ~ClipboardController() override;
    ClipboardController(const ClipboardController&) = delete;
    ClipboardController& operator=(const ClipboardController&) = delete;

    void Init() override;
    void Shutdown() override;
    // Shutdown at the program's end: false when the thread did not end within a bound, so that
    // the end goes on (the thread is then left to the process's exit).
    bool ShutdownAtExit(std::chrono::milliseconds bound);
    void StartSynchronizeClipboard(std::weak_ptr<IDataTransceiverInstanceClipboard> recipient) override;
    void StopSynchronizeClipboard(const rdhelper::ParticipantIdentifier& participant) override;
    void NotifyClipboardChanged() override;
    void ClipboardDataAvailable(ClipboardSnapshotID id, std::shared_ptr<ClipboardContent> content,
                                const rdhelper::ParticipantIdentifier& origin) override;
    void RegisterSnapshotID(ClipboardSnapshotID id) override;
    bool IsKnownSnapshotID(ClipboardSnapshotID id) override;
    void ReceivedLegacyClipboardText(const std::wstring& text) override;
    bool IsStopping() const override { return m_stopping; }

    // The snapshot of an ID while the controller keeps it.
    std::shared_ptr<ClipboardSnapshot> GetSnapshot(ClipboardSnapshotID id);

private:
    using Recipients = std::map<rdhelper::ParticipantIdentifier, std::weak_ptr<IDataTransceiverInstanceClipboard>>;

    void Run(std::stop_token stop);
    // Waits a second on the monotonic clock, or less when a stop is requested.
    void Pause(const std::stop_token& stop);
    void ClipboardHasChanged();
    void ClipboardReadContent(uint32_t limit, bool addCommonFormats, bool includeFiles);
    void CleanupUnusedSnapshots();
    void ClearSnapshots();
    void SendClipboardContent(const std::shared_ptr<ClipboardSnapshot>& snapshot,
                              const std::shared_ptr<ClipboardContent>& content,
                              const rdhelper::ParticipantIdentifier& origin, const std::wstring& text);
    static bool IsEmptyContent(const ClipboardContent& content);
    bool AnyRecipientWantsCommonFormats();
    bool AllRecipientsAcceptFiles();
    Recipients CopyRecipients();
    std::shared_ptr<LegacyClipboard> Legacy();

    const ListenerFactory m_makeListener;
    std::atomic<bool> m_stopping{false};
    // Guards the recipients, and the listener and legacy clipboard, which Shutdown drops while
    // other threads may still ask for them.
    std::recursive_mutex m_recipientsLock;
    std::shared_ptr<ClipboardChangeListener> m_listener;
    std::shared_ptr<LegacyClipboard> m_legacyClipboard;
    Recipients m_recipients;

    std::recursive_mutex m_snapshotsLock;
    std::map<ClipboardSnapshotID, std::shared_ptr<ClipboardSnapshot>> m_snapshots;

    std::mutex m_knownLock;
    std::set<ClipboardSnapshotID> m_knownIDs;

    // 1: the clipboard changed; 4: shutting down. Auto-reset.
    rdhelper::CEvent m_changeEvent{true};
    std::mutex m_pauseLock;
    std::condition_variable_any m_pauseWake;
    std::jthread m_thread;
};

} // namespace rddatatransceiver
