#include "clipboard/ClipboardController.h"

#include "clipboard/ClipboardChangeListener.h"
#include "clipboard/ClipboardSnapshot.h"
#include "clipboard/IDataTransceiverInstanceClipboard.h"
#include "clipboard/LegacyClipboard.h"
#include "clipboard/LineEnds.h"
#include "clipboard/ParticipantText.h"
#include "core/Logging.h"
#include "core/ThreadHelpers.h"
#include "crypto/RDAutoSeededRandomPool.h"
#include "platform/MonotonicClock.h"
#include "session/HelperFuncs.h"

#include <boost/format.hpp>

#include <chrono>
#include <future>
#include <thread>

namespace rddatatransceiver {

namespace {

// Format names come from other applications: each is cut to this in the log.
constexpr std::size_t kMaxLoggedFormatLength = 200;

struct ProcessController {
    // A controller still in use when the program ends stops its thread here: it reads the
    // clipboard through the program's statics, which go after this one.
    ~ProcessController()
    {
        if (!controller || controller->ShutdownAtExit(std::chrono::seconds(10)))
            return;
        // Its thread may still be joined by the stop that timed out: the controller is never
        // destroyed, and stays reachable for the leak check.
        [[maybe_unused]] static std::shared_ptr<ClipboardController>* volatile kept = nullptr;
        kept = new std::shared_ptr<ClipboardController>(std::move(controller));
    }

    std::mutex lock;
    int32_t uses = 0;
    std::shared_ptr<ClipboardController> controller;
};

ProcessController& TheProcessController()
{
    static ProcessController instance;
    return instance;
}

} // namespace

std::shared_ptr<ClipboardController> ClipboardController::Acquire()
{
    ProcessController& process = TheProcessController();
    std::lock_guard lock(process.lock);
    if (process.uses++ == 0) {
        process.controller = std::make_shared<ClipboardController>();
        process.controller->Init();
    }
    return process.controller;
}

void ClipboardController::Release()
{
    ProcessController& process = TheProcessController();
    std::lock_guard lock(process.lock);
    if (process.uses == 0)
        return;
    if (--process.uses == 0) {
        if (process.controller)
            process.controller->Shutdown();
        process.controller.reset();
    }
}

ClipboardController::~ClipboardController()
{
    // Without Shutdown the thread is still running; the last owner may even be that thread.
    if (m_thread.joinable()) {
        m_thread.request_stop();
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
}

void ClipboardController::Init()
{
    {
        std::lock_guard lock(m_recipientsLock);
        m_legacyClipboard = std::make_shared<LegacyClipboard>(weak_from_this());
        m_listener = m_makeListener ? m_makeListener() : std::make_shared<ClipboardChangeListener>();
    }
    m_thread = std::jthread([this](std::stop_token stop) { Run(std::move(stop)); });
}

void ClipboardController::Shutdown()
{
    // First: the thread's reads of the clipboard may wait for the thread that shuts down.
    m_stopping = true;
    m_changeEvent.Set(rdhelper::CEvent::Stopped, true);
    ClearSnapshots();
    if (m_thread.joinable()) {
        m_thread.request_stop();
        // On the controller's own thread this throws, as a self-join must.
        m_thread.join();
    }
    std::lock_guard lock(m_recipientsLock);
    m_listener.reset();
    m_legacyClipboard.reset();
}

bool ClipboardController::ShutdownAtExit(std::chrono::milliseconds bound)
{
    m_stopping = true;
    m_changeEvent.Set(rdhelper::CEvent::Stopped, true);
    ClearSnapshots();
    if (m_thread.joinable()) {
        m_thread.request_stop();
        // The end of the program must not wait for good on a thread that does not end.
        auto joined = std::make_shared<std::promise<void>>();
        std::future<void> done = joined->get_future();
        std::thread joiner([this, joined] {
            m_thread.join();
            joined->set_value();
        });
        if (done.wait_for(bound) != std::future_status::ready) {
            joiner.detach();
            RD_LOG(rdhelper::LogLevel::Error, L"CClipboardController: its thread did not end with the program; left to the exit");
            return false;
        }
        joiner.join();
    }
    std::lock_guard lock(m_recipientsLock);
    m_listener.reset();
    m_legacyClipboard.reset();
    return true;
}

std::shared_ptr<LegacyClipboard> ClipboardController::Legacy()
{
    std::lock_guard lock(m_recipientsLock);
    return m_legacyClipboard;
}

void ClipboardController::StartSynchronizeClipboard(std::weak_ptr<IDataTransceiverInstanceClipboard> recipient)
{
    const std::shared_ptr<IDataTransceiverInstanceClipboard> live = recipient.lock();
    if (!live)
        return;
    const rdhelper::ParticipantIdentifier participant = live->GetParticipantIdentifier();
    if (participant == rdhelper::ParticipantIdentifier())
        return;
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"CClipboardController::StartSynchronizeClipboard participant=%1%") % ParticipantText(participant));
    std::lock_guard lock(m_recipientsLock);
    m_recipients[participant] = std::move(recipient);
    // Asked after every insertion: a repeated start of the only participant registers again,
    // which the listener refuses while the registration lives.
    if (m_recipients.size() == 1 && m_listener) {
        RD_LOG(rdhelper::LogLevel::Verbose, L"CClipboardSource::AddClipboardSender: Register for clipboard changes");
        m_listener->RegisterForClipboardChanges(weak_from_this());
    }
}

void ClipboardController::StopSynchronizeClipboard(const rdhelper::ParticipantIdentifier& participant)
{
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"CClipboardController::StopSynchronizeClipboard participant=%1%") % ParticipantText(participant));
    std::lock_guard lock(m_recipientsLock);
    if (m_recipients.erase(participant) == 0)
        return;
    if (m_recipients.empty() && m_listener) {
        RD_LOG(rdhelper::LogLevel::Verbose, L"CClipboardSource::RemoveClipboardSender:Unregister from clipboard changes");
        m_listener->UnregisterFromClipboardChanges();
    }
}

void ClipboardController::NotifyClipboardChanged()
{
    m_changeEvent.Set(rdhelper::CEvent::Signalled, true);
}

void ClipboardController::Run(std::stop_token stop)
{
    rdhelper::LogThreadPriority(L"ClipboardController");
    // The event's wait knows nothing of the stop token: a stop wakes it.
    const std::stop_callback wake(stop, [this] { m_changeEvent.Set(rdhelper::CEvent::Stopped, true); });
    while (!stop.stop_requested()) {
        // Auto-reset: changes that arrive while a read or its pause runs leave one pending value.
        const int32_t value = m_changeEvent.Wait(rdhelper::CEvent::NoTimeout);
        if (value == rdhelper::CEvent::Signalled && !stop.stop_requested()) {
            ClipboardHasChanged();
            // The read's report holds a reference for its time: when that was the last one, the
            // controller has ended on this thread and let it go; nothing of it is touched again.
            if (stop.stop_requested())
                return;
            Pause(stop);
        }
    }
}

void ClipboardController::Pause(const std::stop_token& stop)
{
    using rdplatform::MonotonicClock;
    const uint64_t until = MonotonicClock::NowMilliseconds() + kPauseMilliseconds;
    std::unique_lock lock(m_pauseLock);
    while (!stop.stop_requested()) {
        const uint64_t now = MonotonicClock::NowMilliseconds();
        if (now >= until)
            return;
        // Nothing announces a test's step of the manual clock, so it is looked at again shortly.
        const std::chrono::milliseconds slice(MonotonicClock::IsManual() ? 2 : until - now);
        m_pauseWake.wait_for(lock, stop, slice, [] { return false; });
    }
}

void ClipboardController::ClipboardHasChanged()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CClipboardController::ClipboardHasChanged");
    const bool addCommonFormats = AnyRecipientWantsCommonFormats();
    const bool includeFiles = AllRecipientsAcceptFiles();
    ClipboardReadContent(kFormatLimit, addCommonFormats, includeFiles);
}

void ClipboardController::ClipboardReadContent(uint32_t limit, bool addCommonFormats, bool includeFiles)
{
    ClipboardSnapshotID id = 0;
    {
        rdhelper::RDAutoSeededRandomPool random;
        random.GenerateBlock(reinterpret_cast<CryptoPP::byte*>(&id), sizeof id);
    }
    RD_LOG(rdhelper::LogLevel::Verbose, L"CClipboardController::ClipboardReadContent: CleanupUnusedSnapshots");
    CleanupUnusedSnapshots();

    if (IsStopping())
        return;
    auto snapshot = std::make_shared<ClipboardSnapshot>(id);
    if (!snapshot->SnapshotInit(id)) {
        RD_LOG(rdhelper::LogLevel::Error, L"CClipboardController::ClipboardReadContent: Failed to init snapshot");
        return;
    }
    RegisterSnapshotID(id);

    if (IsStopping())
        return;
    rdhelper::ParticipantIdentifier origin;
    const bool provided = snapshot->SnapshotGetProvider(origin);
    if (provided) {
        size_t recipients = 0;
        {
            std::lock_guard lock(m_recipientsLock);
            recipients = m_recipients.size();
        }
        // The partner's own data, back on this clipboard: only a third participant needs it.
        if (recipients < 2)
            return;
    }
    // Kept only when it is created: one without content would hold its requesters unanswered.
    {
        std::lock_guard lock(m_snapshotsLock);
        m_snapshots[id] = snapshot;
    }
    snapshot->SnapshotCreate(weak_from_this(), provided ? 0 : limit, addCommonFormats, includeFiles, origin);
}

void ClipboardController::CleanupUnusedSnapshots()
{
    const Recipients recipients = CopyRecipients();
    std::lock_guard lock(m_snapshotsLock);
    std::erase_if(m_snapshots, [&recipients](const auto& entry) {
        for (const auto& [participant, weak] : recipients) {
            if (const auto recipient = weak.lock(); recipient && recipient->IsTransmissionActive(entry.first))
                return false;
        }
        return true;
    });
}

void ClipboardController::ClearSnapshots()
{
    std::map<ClipboardSnapshotID, std::shared_ptr<ClipboardSnapshot>> dropped;
    {
        std::lock_guard lock(m_snapshotsLock);
        dropped.swap(m_snapshots);
    }
}

std::shared_ptr<ClipboardSnapshot> ClipboardController::GetSnapshot(ClipboardSnapshotID id)
{
    std::lock_guard lock(m_snapshotsLock);
    const auto found = m_snapshots.find(id);
    return found != m_snapshots.end() ? found->second : nullptr;
}

void ClipboardController::ClipboardDataAvailable(ClipboardSnapshotID id, std::shared_ptr<ClipboardContent> content,
                                                 const rdhelper::ParticipantIdentifier& origin)
{
    if (IsStopping())
        return;
    const std::shared_ptr<LegacyClipboard> legacy = Legacy();
    const std::wstring text = legacy ? legacy->GetText() : std::wstring();
    const std::shared_ptr<ClipboardSnapshot> snapshot = GetSnapshot(id);
    if (!content || IsStopping())
        return;
    // A newer change is pending: that one is read next and announced instead.
    if (m_changeEvent.Get() == rdhelper::CEvent::Signalled)
        return;
    if (IsEmptyContent(*content)) {
        RD_LOG(rdhelper::LogLevel::Verbose,
               boost::wformat(L"CClipboardController::ClipboardDataAvailable: ID: %1% resets clipboard (empty content)") % id);
        return;
    }
    RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"CClipboardController::ClipboardDataAvailable: ID: %1%") % id);
    SendClipboardContent(snapshot, content, origin, text);
}

void ClipboardController::SendClipboardContent(const std::shared_ptr<ClipboardSnapshot>& snapshot,
                                               const std::shared_ptr<ClipboardContent>& content,
                                               const rdhelper::ParticipantIdentifier& origin, const std::wstring& text)
{
    if (!content)
        return;
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"CClipboardController::SendClipboardContent: (%1% data formats)") % content->GetRowCount());
    if (rdhelper::GetLogLevel() <= rdhelper::LogLevel::Verbose) {
        uint32_t index = 0;
        for (const ClipboardContentRowPtr& row : content->GetRows()) {
            if (row)
                rdhelper::Log(boost::wformat(L"CClipboardController::SendClipboardContent: [%1%] Format %2% Size: %3% "
                                             L"Bytes, included: %4%") %
                                  index % rdclientbase::HelperFuncs::LogField(row->GetName(), kMaxLoggedFormatLength) %
                                      row->GetSize() % (row->HasData() ? L"yes" : L"no"),
                              rdhelper::LogLevel::Verbose);
            ++index;
        }
    }
    const Recipients recipients = CopyRecipients();
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"CClipboardController::SendClipboardContent: Sending to %1% recipients") % recipients.size());
    for (const auto& [participant, weak] : recipients) {
        if (const auto recipient = weak.lock())
            recipient->SendClipboardContent(snapshot, content, origin, text);
    }
}

bool ClipboardController::IsEmptyContent(const ClipboardContent& content)
{
    for (const ClipboardContentRowPtr& row : content.GetRows()) {
        if (row && row->GetSize() != 0)
            return false;
    }
    return true;
}

bool ClipboardController::AnyRecipientWantsCommonFormats()
{
    for (const auto& [participant, weak] : CopyRecipients()) {
        if (const auto recipient = weak.lock(); recipient && recipient->WantsCommonFormats())
            return true;
    }
    return false;
}

bool ClipboardController::AllRecipientsAcceptFiles()
{
    bool accept = true;
    for (const auto& [participant, weak] : CopyRecipients()) {
        if (const auto recipient = weak.lock())
            accept = recipient->AcceptsFiles() && accept;
    }
    return accept;
}

ClipboardController::Recipients ClipboardController::CopyRecipients()
{
    std::lock_guard lock(m_recipientsLock);
    return m_recipients;
}

void ClipboardController::RegisterSnapshotID(ClipboardSnapshotID id)
{
    std::lock_guard lock(m_knownLock);
    m_knownIDs.insert(id);
}

bool ClipboardController::IsKnownSnapshotID(ClipboardSnapshotID id)
{
    std::lock_guard lock(m_knownLock);
    return m_knownIDs.contains(id);
}

void ClipboardController::ReceivedLegacyClipboardText(const std::wstring& text)
{
    const std::shared_ptr<LegacyClipboard> legacy = Legacy();
    // The last text is kept as it was read (Windows line ends) or written (Unix ones): equal
    // texts are compared line by line, whatever their ends.
    if (!legacy || WindowsToUnixLineEnds(text) == WindowsToUnixLineEnds(legacy->GetLastText()))
        return;
    RD_LOG(rdhelper::LogLevel::Verbose,
           L"CClipboardController::ReceivedLegacyClipboardText: received legacy clipboard text");
    legacy->SetText(text);
}

} // namespace rddatatransceiver
