/*
 * Records a remote session as compressed blocks of time-stamped commands in a temporary file,
 * which is handed to a store step at stop. Commands come in through Send, which takes the screen
 * updates and keyframes, and through ProcessCommand, which takes the rest and also keeps the
 * latest state commands. Both end in AddToBuffer; a keyframe there begins a new block that first
 * repeats the kept state. Start, stop and pause run as steps on the main thread, while data may
 * arrive on other threads. The state lock is taken before the buffer, source, VoIP and consent
 * locks, and is re-entered by nested calls.
 */
#include "screen/CSessionRecorder.h"

#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/Logging.h"
#include "core/CParticipant.h"
#include "core/LogRepeatLimiter.h"
#include "core/TextConversion.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/host/PixelDepthConversion.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "media/AudioConferenceHolder.h"
#include "media/VoiceSender.h"
#include "platform/MonotonicClock.h"
#include "platform/PrivateFiles.h"
#include "screen/BitmapHelper.h"
#include "session/CConnectParam.h"
#include "session/CEventProperties.h"
#include "session/CParticipantManager.h"
#include "session/CServerClientBase.h"
#include "screen/CTileArraySessionRecorder.h"
#include "session/ClientSettingsKeys.h"
#include "screen/RecordedSessionReader.h"
#include "screen/RecordedSessionWriter.h"
#include "settings/Settings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "screen/StoreSessionFileHelper.h"
#include "ui/kit/CMainThreadCall.h"

#include <boost/asio/error.hpp>
#include <boost/format.hpp>

#include <chrono>
#include <cstring>
#include <sstream>
#include <filesystem>
#include <utility>

namespace rdgui {

namespace {

namespace fs = std::filesystem;
using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Verbose;
using rdhelper::LogLevel::Warning;
using rdhelper::BCommand;
using rdhelper::ByteArrayTuple;
using rdhelper::ParticipantIdentifier;

constexpr uint8_t kMarkerCommandType = rds::kTypeParticipantEnabledMarker;
// The bound used while a block is built and the bound the reader accepts must change together, or
// a recording could contain a block that its own reader refuses.
static_assert(CSessionRecorder::kMaxBlockBytes == RecordedSessionReader::kMaxBlockSize);
// Room left in a file name of at most 255 bytes for "_<date> (<n>).rds".
constexpr std::size_t kMaxPartnerNameBytes = 200;

// The value is cut to 32 bits and wraps after about 49.7 days, so times are compared by unsigned
// difference and not by order. A start at 0xFFFFFF00 and a reading at 0x00000100 still give 0x200,
// which is 512 ms.
uint32_t NowMs()
{
    return static_cast<uint32_t>(rdplatform::MonotonicClock::NowMilliseconds());
}

// A result that does not fit the 64-byte buffer makes strftime return 0, so the caller gets an
// empty string and not a cut one. The bytes are widened one by one, which is right for ASCII
// output such as the digits used here.
std::wstring FormatLocal(const std::tm& local, const char* format)
{
    char text[64] = {};
    const std::size_t length = std::strftime(text, sizeof text, format, &local);
    return std::wstring(text, text + length);
}

// Refuses the path separator, the colon, control characters, surrogates and values beyond Unicode,
// so that what passes has a valid UTF-8 form. The lower bound 0x20 also catches negative values
// where wchar_t is signed.
bool IsPlainNameCharacter(wchar_t c)
{
    return c != L':' && c != L'/' && c >= 0x20 && c != 0x7f && c <= 0x10ffff && (c < 0xd800 || c > 0xdfff);
}

} // namespace

CSessionRecorder::CSessionRecorder()
    : m_LogLimiter(std::make_unique<rdhelper::LogRepeatLimiter>([] { return std::wstring(L"SessionRecorder"); }))
{
    // Null once the process's I/O service is shut down: delayed passes then do not run.
    if (boost::asio::io_context* service = rdhelper::CIOService::GetIOService())
        m_ConfirmationTimer = std::make_unique<rdhelper::CDeadlineTimer>(*service);
    // Runs before a session is attached, so the change to Stopped finds no session and raises no
    // event. Nothing called from here may use SharedFromThis, because no shared_ptr owns the
    // object yet.
    ResetRecording();
}

CSessionRecorder::~CSessionRecorder()
{
    {
        // ScheduleConfirmationPass uses the timer under the same lock. A wait that completes later
        // holds a weak pointer and finds no recorder to call.
        std::lock_guard timerLock(m_TimerLock);
        m_ConfirmationTimer.reset();
    }
    // An unfinished temporary file stays on disk.
    m_Writer.reset();
    // The writer was built on m_File, so it is destroyed before the stream is closed.
    // FinalizeAndCloseTempFile and ResetRecording keep the same order.
    if (m_File.is_open())
        m_File.close();
}

// The object must already be owned by a shared_ptr, otherwise shared_from_this throws
// std::bad_weak_ptr. The posted steps rely on this to keep the recorder alive until they have run.
std::shared_ptr<CSessionRecorder> CSessionRecorder::SharedFromThis()
{
    return std::static_pointer_cast<CSessionRecorder>(CPseudoSocket::shared_from_this());
}

// Returns a strong reference, so the session cannot vanish while the caller works with it. The
// result is null before SetSession, after DetachSession and once the session is gone, and callers
// have to test it.
std::shared_ptr<rdshared::CServerClientBase> CSessionRecorder::LockSession() const
{
    std::lock_guard lock(m_SessionLock);
    return m_Session.lock();
}

// True means the start was handed on, not that recording has begun. Mode and folder are taken over
// only from Stopped, so a start that resumes a paused recording keeps the mode and folder of its
// first start. The state lock is held throughout, so a stop on another thread cannot read the mode
// and folder between the request and their assignment.
bool CSessionRecorder::RequestStart(StoreMode mode, const std::wstring& storageDirectory)
{
    std::lock_guard lock(m_StateLock);
    const uint32_t before = m_State.load();
    const bool handedOn = RequestAction(ActionStart);
    if (before == Stopped && handedOn) {
        m_StorageDirectory = storageDirectory;
        m_StoreMode = mode;
        // A start made during a stop (on its state event) finds the old file still open, and the
        // stop's reset would clear this mode and folder: the stop makes it again at its end.
        if (m_Stopping)
            m_StartAfterStop = std::make_pair(mode, storageDirectory);
    }
    return handedOn;
}

bool CSessionRecorder::RequestStop()
{
    return RequestAction(ActionStop);
}

bool CSessionRecorder::RequestPause()
{
    return RequestAction(ActionPause);
}

// Checks the request against the current state and posts the matching step. The lock is only
// tried, so a caller does not wait while another thread compresses a block. RequestStart already
// holds the lock on this thread, and the try then succeeds because the lock is recursive.
bool CSessionRecorder::RequestAction(int action)
{
    std::unique_lock lock(m_StateLock, std::try_to_lock);
    if (!lock.owns_lock()) {
        // Another thread is writing a block. A lost stop would leave the recording running and
        // never stored, so the stop goes to the main thread, which looks at the state itself.
        if (action == ActionStop) {
            RD_LOG(Info, L"SessionRecorder: recorder busy, stop recording handed to the main thread");
            PostStop();
            return true;
        }
        // Start and pause are simply refused when the recorder is busy; the caller may ask again.
        return false;
    }
    const uint32_t state = m_State.load();
    // Released before posting, so that the step takes the lock for itself. The state may change in
    // between, which is why each step looks at it again before acting.
    lock.unlock();
    if (state == RecorderStateNone)
        return false;

    switch (action) {
    case ActionStop:
        // Starting counts as stoppable: a recording still waiting for its keyframe has no file
        // yet, and FinalizeAndCloseTempFile then merely resets it.
        if (state == Stopped)
            return false;
        if (!CMainThreadCall::IsMainThread())
            RD_LOG(Info, L"SessionRecorder: Execute stop recording, NOT in main thread");
        PostStop();
        return true;
    case ActionPause:
        if (state != Recording)
            return false;
        PostStep(&CSessionRecorder::PauseRecording);
        return true;
    case ActionStart:
        if (state == Recording)
            return false;
        // The same request serves both cases: Paused continues the open file, while Stopped and
        // Starting go to InternalRecordStart, passed as a null step because its return type does
        // not fit the member pointer.
        if (state == Paused)
            PostStep(&CSessionRecorder::ResumeRecording);
        else
            PostStep(nullptr);
        return true;
    default:
        RD_LOG(Error, boost::wformat(L"SessionRecorder: invalid state %1%") % action);
        return false;
    }
}

// The lambda owns a reference to the recorder, so a step still waiting in the main thread's queue
// keeps it alive.
void CSessionRecorder::PostStep(void (CSessionRecorder::*step)())
{
    std::shared_ptr<CSessionRecorder> self = SharedFromThis();
    CMainThreadCall::RunOrPost([self, step] {
        if (step)
            (self.get()->*step)();
        else
            self->InternalRecordStart();
    });
}

void CSessionRecorder::PostStop()
{
    // The session is captured strongly as well, so it outlives the wait for the main thread and
    // the file header can still be filled from it if this stop writes the first block.
    std::shared_ptr<CSessionRecorder> self = SharedFromThis();
    std::shared_ptr<rdshared::CServerClientBase> session = LockSession();
    CMainThreadCall::RunOrPost([self, session] { self->StopIfActive(session); });
}

// The state is read again here because the busy path of RequestAction posts a stop without having
// looked at it, and because two stops may be queued. The second finds Stopped and does nothing.
void CSessionRecorder::StopIfActive(const std::shared_ptr<rdshared::CServerClientBase>& session)
{
    const uint32_t state = m_State.load();
    if (state == Recording || state == Paused || state == Starting)
        RecordStop(session);
}

// The second half of a start: with the wait flag cleared, InternalRecordStart goes past its early
// return and opens the file. Clearing m_KeyframeRequested ends the series of positive answers from
// ShouldGenerateKeyframe, whatever the state is.
void CSessionRecorder::KeyframeReady()
{
    std::lock_guard lock(m_StateLock);
    if (m_State.load() == Starting) {
        m_WaitingForKeyframe = false;
        InternalRecordStart();
    }
    m_KeyframeRequested = false;
}

// Runs twice for a normal start. After a reset m_WaitingForKeyframe is set, so the first call only
// moves the state to Starting; KeyframeReady clears the flag and calls again, and that call opens
// the file and enters Recording. The result is false when the state does not fit, a file is still
// open or the file cannot be created.
bool CSessionRecorder::InternalRecordStart()
{
    std::unique_lock lock(m_StateLock);
    // A step posted before a stop or another start ran finds the state changed.
    const uint32_t state = m_State.load();
    if (state != Stopped && state != Starting)
        return false;

    // This process has no media manager: the own camera is not recorded.
    RD_LOG(Warning, L"SessionRecorder: MediaManager not available, can't record own Video or VoIP");
    // The own voice comes from the process's voice sender, as it sends it to the session.
    if (!m_VoiceSender)
        if (const auto session = LockSession())
            if (auto sender = rdmultimedia::AudioConferenceHolder::GetVoiceSenderIfExists()) {
                const ParticipantIdentifier own = session->GetMyParticipantIdentifier();
                // The observer holds the recorder weakly, so the voice sender does not keep it
                // alive. Sender and session number are remembered because RecordStop needs both to
                // disconnect, and the test for an existing sender stops the second call of a start
                // from connecting twice.
                const std::weak_ptr<CSessionRecorder> weak = SharedFromThis();
                m_VoiceSenderSession = int(session->GetSessionID());
                sender->ConnectSentCommandsObserver(
                    [weak, own](const BCommand& sent) {
                        const auto self = weak.lock();
                        if (!self)
                            return;
                        BCommand command(sent);
                        // The copy is stamped with the own participant because RecordVoIP looks up
                        // the consent, and files the voice channel, under the command's
                        // participant.
                        command.SetParticipantId(own);
                        self->RecordVoIP(command);
                    },
                    m_VoiceSenderSession);
                m_VoiceSender = std::move(sender);
            }

    if (m_WaitingForKeyframe) {
        RD_LOG(Info, L"SessionRecorder: Start recording, waiting for keyframe");
        SetNewStateAndTriggerEvent(Starting);
        return true;
    }
    if (m_File.is_open())
        return false;

    RD_LOG(Info, L"SessionRecorder: Execute start recording");
    // The own participant needs an enabled consent entry like anyone else, or its voice and video
    // would be filtered out. The state is not Recording yet, so what is kept for it enters the
    // file with the first keyframe's block.
    if (const auto session = LockSession())
        SetParticipantRecording(session->GetMyParticipantIdentifier(), true);
    ScheduleConfirmationPass(false);

    const std::time_t now = WallNow();
    std::tm local{};
    ::localtime_r(&now, &local);
    const std::wstring stamp = FormatLocal(local, "%Y-%m-%d %H.%M.%S");
    m_DateText = FormatRecordingDate(local);

    if (!OpenTemporaryFile(stamp)) {
        RD_LOG(Error, boost::wformat(L"Could not create temporary file: %1%") % m_TemporaryFilePath);
        return false;
    }
    // AddToBuffer takes the state lock before it reads the state or the time, so no other thread
    // can add a record between this change and the new start time below.
    SetNewStateAndTriggerEvent(Recording);
    m_StartTime = NowMs();
    lock.unlock();
    OnStateChanged();
    // Has to follow the change to Recording, since ProcessCommand drops video commands in other
    // states. Depending on the flag it records the encoder's initialization, if there is one, or a
    // command that says the own video is stopped.
    SetOwnVideo(m_OwnVideoActive.load());
    return true;
}

// Creates the file exclusively and then opens the empty file as a stream for the writer. The path
// is stored before the first attempt so that the caller can name it in its error line. The stamp
// has a resolution of one second, so a second recording in the same second meets an existing name
// and fails.
bool CSessionRecorder::OpenTemporaryFile(const std::wstring& stamp)
{
    fs::path folder = rdplatform::PrivateFiles::TemporaryFolder();
    if (folder.empty())
        folder = rdhelper::WStringToUtf8(rdhelper::CLogging::GetHomeLogDirectory());
    const fs::path path =
        folder / rdhelper::WStringToUtf8(std::wstring(kTemporaryFilePrefix) + stamp + kTemporaryFileSuffix);
    m_TemporaryFilePath = rdhelper::Utf8ToWString(path.string());
    // Exclusive: a name that something already holds is never opened through, nor truncated.
    if (!rdplatform::PrivateFiles::CreateExclusive(path))
        return false;
    m_File.open(path, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!m_File.is_open())
        return false;
    m_Writer = std::make_unique<RecordedSessionWriter>(m_File);
    return true;
}

// Records the time of the pause, which ResumeRecording needs to take the gap out of the
// recording's clock. The file and the current block stay open.
void CSessionRecorder::PauseRecording()
{
    std::unique_lock lock(m_StateLock);
    if (m_State.load() != Recording)
        return;
    RD_LOG(Info, L"Sessionrecorder: Execute pause recording");
    SetNewStateAndTriggerEvent(Paused);
    m_PauseStartTime = NowMs();
    lock.unlock();
    OnStateChanged();
}

void CSessionRecorder::ResumeRecording()
{
    std::unique_lock lock(m_StateLock);
    if (m_State.load() != Paused)
        return;
    RD_LOG(Info, L"Sessionrecorder: Execute resume recording ");
    SetNewStateAndTriggerEvent(Recording);
    const uint32_t now = NowMs();
    // Moves the start forward by the length of the pause, so record times go on where they
    // stopped. Started at 1000, paused at 5000 and resumed at 9000, the start becomes 5000 and
    // RecordingTime gives 4000, the same as at the pause.
    m_StartTime += now - m_PauseStartTime;
    // Puts the last keyframe one interval further back, so ShouldGenerateKeyframe finds one due as
    // soon as the clock has moved past the old time. The screen may have changed during the pause,
    // and a keyframe brings the recording up to date.
    m_LastKeyframeTime -= kKeyframeIntervalMs;
    lock.unlock();
    OnStateChanged();
}

// Takes what the store needs, closes the file, resets the recorder, makes a start that came in
// meanwhile and hands the file to the store last. A stop that produced no complete file ends after
// the restart, and nothing is stored.
void CSessionRecorder::RecordStop(const std::shared_ptr<rdshared::CServerClientBase>& /*session*/)
{
    // Taken before the stopped state is announced: a start made on that event sets its own mode
    // and folder, and this recording must be stored as its own start said.
    StoreMode mode;
    StoreSessionFileHelper::Parameters parameters;
    {
        std::lock_guard lock(m_StateLock);
        mode = m_StoreMode;
        parameters.temporaryFile = m_TemporaryFilePath;
        // The name is built now because it contains the date text, which ResetRecording clears.
        parameters.destinationName = GenerateDestinationFileName(mode == StoreSilently);
        parameters.storageDirectory = m_StorageDirectory;
        m_Stopping = true;
        // Disconnected before the file is finalized, so that the sender no longer feeds the
        // recorder and a later start can connect to whichever sender exists then.
        if (m_VoiceSender)
            m_VoiceSender->DisconnectSentCommandsObserver(m_VoiceSenderSession);
        m_VoiceSender.reset();
    }
    const bool finished = FinalizeAndCloseTempFile();
    if (finished) {
        // The recorder is reset before the store runs: an interactive store waits for the user in
        // modal boxes, and a start that arrives meanwhile must find a recorder that begins afresh.
        OnRecordingStopped();
        // A failed finalize has already reset the recorder on its way out when the recording was
        // still starting or its file was incomplete, so only the successful path resets here.
        ResetRecording();
        OnStateChanged();
    } else {
        RD_LOG(Error, L"CSessionRecorder::RecordStop: Couldn't finalize and close the temp file.");
    }
    std::optional<std::pair<StoreMode, std::wstring>> start;
    {
        std::lock_guard lock(m_StateLock);
        m_Stopping = false;
        // Swapped out under the lock and requested after its release. By then m_Stopping is false,
        // so RequestStart does not put the same start aside again.
        start.swap(m_StartAfterStop);
    }
    if (start)
        RequestStart(start->first, start->second);
    if (!finished)
        return;

    // The parameters are copied into the posted call, so the store works on its own values even if
    // a new recording has begun. A mode other than these two stores nothing, and the temporary
    // file stays where it is.
    if (mode == StoreSilently)
        CMainThreadCall::RunOrPost([parameters] { StoreSessionFileHelper::StoreSessionFileSilently(parameters); });
    else if (mode == StoreInteractively)
        CMainThreadCall::RunOrPost([parameters] { StoreSessionFileHelper::StoreSessionFileInteractively(parameters); });
}

// Setting the present state again raises no event, so callers need not compare first. This
// function's own hold on the lock is released before the event, but a caller that holds the lock
// itself, such as FinalizeAndCloseTempFile, still holds it while the event is raised.
void CSessionRecorder::SetNewStateAndTriggerEvent(RecorderState state)
{
    std::unique_lock lock(m_StateLock);
    const uint32_t before = m_State.load();
    if (before == state)
        return;
    RD_LOG(Verbose, boost::wformat(L"CSessionRecorder::SetNewStateAndTriggerEvent: State changed from %1% to %2%") %
                        before % static_cast<uint32_t>(state));
    m_State.store(state);
    lock.unlock();
    RaiseStateChangedEvent(state);
}

// Without a session there is nobody to address the event to, so the change of state stays silent.
// The state is passed in rather than read again, so the event names the change that caused it even
// if another follows at once.
void CSessionRecorder::RaiseStateChangedEvent(RecorderState state)
{
    const std::shared_ptr<rdshared::CServerClientBase> session = LockSession();
    if (!session)
        return;
    auto properties = std::make_shared<rdshared::CEventProperties>();
    properties->SetInt(rdshared::EventParam::SessionID, static_cast<int32_t>(session->GetSessionID()));
    properties->SetInt(rdshared::EventParam::SessionRecorderState, static_cast<int32_t>(state));
    rdshared::CEventHub::GetInstance()->RaiseEvent(rdshared::EVENT_SESSION_RECORDER_STATE_CHANGED, properties);
}

// Brings the recorder back to where a start begins afresh. Display parameters, cursor, source and
// voice commands and consent entries are not touched, so the first block of the next recording can
// repeat them although they arrived long before.
void CSessionRecorder::ResetRecording()
{
    std::lock_guard lock(m_StateLock);
    {
        std::lock_guard buffer(m_BufferLock);
        m_BlockBuffer.Reset(0);
        m_PendingBuffer.Reset(0);
    }
    m_TemporaryFilePath.clear();
    SetNewStateAndTriggerEvent(Stopped);
    m_LastKeyframeTime = 0;
    m_DateText.clear();
    m_Writer.reset();
    if (m_File.is_open())
        m_File.close();
    // The stream object is reused for the next recording, so error flags left by a failed write or
    // close are dropped here.
    m_File.clear();
    m_KeyframeFlushEnabled = false;
    // Makes the next start wait in Starting until KeyframeReady, so a file is not opened before
    // there is a picture to begin it with.
    m_WaitingForKeyframe = true;
    m_KeyframeCount = 0;
    m_VideoKeyframeIndex = -1;
    m_KeyframeRequested = false;
    if (m_TileArrayRecorder)
        m_TileArrayRecorder->ResetJpegHeaders();
    // A video stream that is running now has to bring a new keyframe before its frames are
    // recorded again, because the next file would not contain the frame they build on.
    m_VideoKeyframeSeen = false;
    m_VideoTimeBase = 0;
    m_Metadata = RecordingMetadata();
    m_MarkerSeen = false;
    m_MarkerCommand = rdhelper::BCommand(kMarkerCommandType, rds::kCommandClass).Serialize();
    m_StoreMode = StoreInteractively;
    m_StorageDirectory.clear();
}

uint32_t CSessionRecorder::RecordingTime() const
{
    return NowMs() - m_StartTime;
}

int CSessionRecorder::GetKeyframeCount() const
{
    std::lock_guard lock(m_StateLock);
    return m_KeyframeCount;
}

// ---- The socket road -------------------------------------------------------------------------

bool CSessionRecorder::Send(BCommand& command, uint32_t /*sendClass*/, uint32_t /*destinations*/,
                            ReplyCallback /*reply*/, uint32_t /*timeoutSeconds*/)
{
    // What the session sends stays here; nothing goes on to the service.
    const ByteArrayTuple bytes = command.Serialize();
    // Both locks are needed because a keyframe may write the gathered block. AddToBuffer takes the
    // state lock first and then the buffer lock; scoped_lock takes the pair with deadlock
    // avoidance, so the order written here does no harm.
    std::scoped_lock lock(m_BufferLock, m_StateLock);
    if (m_PendingBuffer.Append(bytes.begin(), bytes.length))
        ProcessPending();
    return true;
}

// The first byte of a serialized command is its type and selects the path. The pending buffer is
// emptied at the end in all cases, since a leftover would be put in front of the next command and
// hide its type.
void CSessionRecorder::ProcessPending()
{
    if (m_PendingBuffer.IsEmpty())
        return;
    switch (m_PendingBuffer.ByteAt(0)) {
    case TypeUpdate:
        AddToBuffer(m_PendingBuffer.GetData(), m_PendingBuffer.GetSize(), false);
        break;
    case TypeKeyframe:
        // FlushKeyframe switches the flag off and it is switched on again here. The very first
        // keyframe therefore finds it off after a reset, and anything gathered before that
        // keyframe is dropped by AddToBuffer and not written as a block that has no keyframe.
        FlushKeyframe();
        m_KeyframeFlushEnabled = true;
        break;
    default:
        // The host session sends only updates and keyframes; anything else left here would
        // block every later command.
        RD_LOG_LIMITED(*m_LogLimiter, L"sent into the recorder", Warning,
                       boost::wformat(L"SessionRecorder: command of type %1% sent into the recorder, not recorded") %
                           static_cast<int>(m_PendingBuffer.ByteAt(0)));
        break;
    }
    m_PendingBuffer.Reset(0);
}

// Closes the current block and begins the next with the pending keyframe. The old block has to be
// written first, because AddToBuffer empties the block buffer when it accepts a keyframe.
void CSessionRecorder::FlushKeyframe()
{
    if (!m_BlockBuffer.IsEmpty() && m_KeyframeFlushEnabled)
        WriteCompressedBlock();
    m_KeyframeFlushEnabled = false;
    // Only a keyframe that begins a block counts: the count numbers the blocks.
    if (AddToBuffer(m_PendingBuffer.GetData(), m_PendingBuffer.GetSize(), false))
        ++m_KeyframeCount;
    m_PendingBuffer.Reset(0);
}

// ---- The handler road ------------------------------------------------------------------------

void CSessionRecorder::ProcessCommand(const BCommand& command)
{
    switch (command.GetType()) {
    case TypeKeyframe:
        // A keyframe begins a block whichever road it takes: through the socket road the block
        // gathered so far is written first instead of being dropped.
        if (IsRecording()) {
            BCommand keyframe(command);
            {
                // Every block repeats all the kept state, so the partner's keyframes may not make
                // one for each command; one that comes too soon decodes as the update it also is.
                std::lock_guard lock(m_StateLock);
                // A difference and not an order of times, so the test survives the wrap of the
                // 32-bit clock. Turned into an update, the command joins the current block, and
                // Send neither closes that block nor raises the count.
                if (NowMs() - m_BlockStartTime < kMinPartnerBlockIntervalMs) {
                    RD_LOG_LIMITED(*m_LogLimiter, L"keyframe too soon", Info,
                                   L"SessionRecorder: keyframe too soon after the last block, recorded as an update");
                    keyframe.SetType(TypeUpdate);
                }
            }
            Send(keyframe, SendClassSession, 0, {}, 0);
        }
        break;
    case TypeFinal:
    case TypeVideoControl:
    case TypeVoiceData:
    case TypeVideoData:
    case TypeVoiceEnd:
        // For the video and voice types among these, both the state and the participant's consent
        // are checked before anything reaches the block.
        if (IsRecording() && IsCommandOfRecordedParticipant(command))
            AddCommand(command, false);
        break;
    case TypeDisplayParams: RecordDisplayParams(command); break;
    case TypeUpdate: RecordCommand(command); break;
    case TypeCursor: RecordCursor(command); break;
    case TypeCompressedUpdate: RecordCompressedUpdate(command); break;
    case TypeSourceInfo: RecordSourceInfo(command); break;
    case TypeMarker: RecordMarker(command); break;
    case TypeStateInfo: RecordStateInfo(command); break;
    case TypeVoIPInitReceiver:
    case TypeVoIPData:
    case TypeVoIPChannelData: RecordVoIP(command); break;
    default: break;
    }
}

// Command types are compared by number: the two ranges hold the source and video types and the
// VoIP types, which belong to a participant and need consent. Types outside the ranges count as
// belonging to the session as a whole and pass.
bool CSessionRecorder::IsCommandOfRecordedParticipant(const BCommand& command) const
{
    const uint8_t type = command.GetType();
    if ((type >= TypeSourceInfo && type <= TypeVideoData) || (type >= TypeVoIPInitReceiver && type <= TypeVoIPChannelData))
        return IsParticipantRecorded(command.GetParticipantId());
    return true;
}

// The command is kept even when nothing is being recorded, because a recording begun later needs
// the display parameters in its first block. Both generation numbers are read here so that
// RecordCommand can tell which display an update belongs to.
void CSessionRecorder::RecordDisplayParams(const BCommand& command)
{
    {
        std::lock_guard lock(m_StateLock);
        KeepStateCommand(m_DisplayParams, command.Serialize());
        m_DisplayGeneration = command.GetParamU32(kParamDisplayGeneration).value;
        m_DisplayParam246 = command.GetParamU32(kParamGeneration).value;
        // New display parameters end the validity of the last video keyframe, so plain video
        // frames are refused until the next one arrives.
        m_VideoKeyframeSeen = false;
    }
    if (IsRecording())
        AddCommand(command, true);
}

void CSessionRecorder::KeepStateCommand(ByteArrayTuple& slot, const ByteArrayTuple& serialized)
{
    // Every block repeats it: one larger than any real one is left out rather than kept stale.
    if (serialized.length > kMaxKeptBytesPerKind) {
        RD_LOG_LIMITED(*m_LogLimiter, L"state command too large", Warning,
                       boost::wformat(L"SessionRecorder: state command of type %1% and %2% bytes too large, not kept") %
                           static_cast<int>(serialized.begin()[0]) % serialized.length);
        slot = ByteArrayTuple();
        return;
    }
    slot = serialized;
}

// Only a command with a shape is kept for later blocks. One without it is recorded when it comes
// but not kept, so it cannot replace the shape that later blocks have to repeat.
void CSessionRecorder::RecordCursor(const BCommand& command)
{
    const bool hasShape = command.GetParam(kParamCursorShape).length != 0;
    if (hasShape) {
        std::lock_guard lock(m_StateLock);
        KeepStateCommand(m_Cursor, command.Serialize());
    }
    if (IsRecording())
        AddCommand(command, hasShape);
}

// Keeps the latest command for each pair of participant and source kind, within a bound on entries
// and one on total bytes. It is kept without regard to consent, so that SetParticipantRecording
// can add it once the participant agrees; the consent is checked before it is recorded.
void CSessionRecorder::RecordSourceInfo(const BCommand& command)
{
    const ParticipantIdentifier participant = command.GetParticipantId();
    ByteArrayTuple serialized = command.Serialize();
    {
        std::lock_guard lock(m_SourceLock);
        const std::pair key(participant, command.GetParamU32(kParamSourceKind).value);
        const auto found = m_SourceCommands.find(key);
        const size_t replaced = found != m_SourceCommands.end() ? found->second.length : 0;
        if ((found == m_SourceCommands.end() && m_SourceCommands.size() >= kMaxKeptPerKind) ||
            m_SourceBytes - replaced + serialized.length > kMaxKeptBytesPerKind) {
            RD_LOG_LIMITED(*m_LogLimiter, L"too many source commands", Warning,
                           L"SessionRecorder: too many source commands, not kept");
        } else {
            // The difference may wrap below zero when the new command is shorter, but the unsigned
            // sum comes out right: with 500 bytes kept, replacing 100 bytes by 40 leaves 440.
            m_SourceBytes += serialized.length - replaced;
            m_SourceCommands[key] = serialized;
        }
    }
    // The source lock has been released by now. AddToBuffer takes the state lock and, for a
    // keyframe, the source lock beneath it, so adding while the source lock is held would reverse
    // that order and could deadlock.
    if (IsRecording() && IsParticipantRecorded(participant))
        AddSerialized(serialized, true);
}

void CSessionRecorder::RecordStateInfo(const BCommand& command)
{
    ByteArrayTuple serialized = command.Serialize();
    {
        std::lock_guard lock(m_StateLock);
        KeepStateCommand(m_StateCommand, serialized);
    }
    if (IsRecording())
        AddSerialized(serialized, true);
}

void CSessionRecorder::RecordMarker(const BCommand& command)
{
    if (!IsRecording())
        return;
    m_MarkerSeen = true;
    AddCommand(command, false);
}

// Tells whether a compressed update changes the screen and where. No value means there is nothing
// to redraw; a rectangle parameter that is not exactly four 32-bit values gives a default
// rectangle instead.
std::optional<CRect> CSessionRecorder::GetCompressedUpdateRect(const BCommand& command)
{
    if (command.GetParamU32(6).value == 0)
        return std::nullopt;
    if (!command.GetParamBool(5).value && command.GetParam(9).length == 0)
        return std::nullopt;
    const ByteArrayTuple rect = command.GetParam(7);
    if (rect.length != 16)
        return CRect();
    int32_t values[4];
    std::memcpy(values, rect.data.get(), sizeof values);
    // Right and bottom are raised by one, so 0 to 99 becomes 0 to 100. The addition is done
    // unsigned because the values come from the command, and adding one to 0x7fffffff as a signed
    // number would be undefined.
    return CRect(values[0], values[1], static_cast<int32_t>(uint32_t(values[2]) + 1),
                 static_cast<int32_t>(uint32_t(values[3]) + 1));
}

// The compressed data itself is not recorded. The region it names is turned into an update of the
// recorder's own.
void CSessionRecorder::RecordCompressedUpdate(const BCommand& command)
{
    if (!IsRecording())
        return;
    if (const std::optional<CRect> rect = GetCompressedUpdateRect(command))
        CreateUpdateFromRegion(*rect);
}

// Keeps the channel state first and checks the consent afterwards, so a participant who agrees
// later still has the initialization that the voice data needs. There is no state check here
// because AddToBuffer refuses records outside Recording and Paused.
void CSessionRecorder::RecordVoIP(const BCommand& command)
{
    switch (command.GetType()) {
    case TypeVoIPInitReceiver: Received_VoIPInitReceiver(command); break;
    case TypeVoIPData: ReceivedVoIPData(command); break;
    case TypeVoIPChannelData: ReceivedVoIPChannelData(command); break;
    default: return;
    }
    if (IsParticipantRecorded(command.GetParticipantId()))
        AddCommand(command, false);
}

// A new initialization replaces the whole entry, including the channel data that came with the
// previous one. The size of both parts is therefore taken off the byte count before the new length
// is added.
void CSessionRecorder::Received_VoIPInitReceiver(const BCommand& command)
{
    const ParticipantIdentifier participant = command.GetParticipantId();
    if (rdhelper::GetLogLevel() <= Info && m_LogLimiter->Admit(L"Received_VoIPInitReceiver", Info)) {
        std::wostringstream text;
        text << participant;
        RD_LOG(Info, boost::wformat(L"CSessionRecorder::Received_VoIPInitReceiver %1%") % text.str());
    }
    auto channel = std::make_shared<VoIPChannelInitialization>();
    channel->initReceiver = command.Serialize();
    std::lock_guard lock(m_VoIPLock);
    const auto found = m_VoIPChannels.find(participant);
    const size_t replaced =
        found != m_VoIPChannels.end() ? found->second->initReceiver.length + found->second->channelData.length : 0;
    if ((found == m_VoIPChannels.end() && m_VoIPChannels.size() >= kMaxKeptPerKind) ||
        m_VoIPBytes - replaced + channel->initReceiver.length > kMaxKeptBytesPerKind) {
        RD_LOG_LIMITED(*m_LogLimiter, L"too many voice channels", Warning,
                       L"SessionRecorder: too many voice channels, not kept");
        return;
    }
    m_VoIPBytes += channel->initReceiver.length - replaced;
    m_VoIPChannels[participant] = std::move(channel);
}

void CSessionRecorder::ReceivedVoIPChannelData(const BCommand& command)
{
    const ByteArrayTuple serialized = command.Serialize();
    std::lock_guard lock(m_VoIPLock);
    const auto found = m_VoIPChannels.find(command.GetParticipantId());
    // Channel data without a preceding initialization is not kept, since a later block would
    // repeat it with nothing to attach it to.
    if (found != m_VoIPChannels.end()) {
        const size_t replaced = found->second->channelData.length;
        if (m_VoIPBytes - replaced + serialized.length > kMaxKeptBytesPerKind) {
            RD_LOG_LIMITED(*m_LogLimiter, L"too many voice channels", Warning,
                           L"SessionRecorder: too many voice channels, not kept");
            return;
        }
        m_VoIPBytes += serialized.length - replaced;
        // The record is shared with readers that copied it; a new one replaces it whole.
        auto channel = std::make_shared<VoIPChannelInitialization>(*found->second);
        channel->channelData = serialized;
        found->second = std::move(channel);
    }
}

// Follows the video state even when nothing is recorded, then filters and adds the update. Updates
// that restore cached tiles and plain video frames take their own paths; the others are serialized
// by SerializeUpdate, which may decline them.
void CSessionRecorder::RecordCommand(const BCommand& update)
{
    std::lock_guard lock(m_StateLock);
    const auto status = update.GetParamU8(kParamVideoStatus);
    if (status.length != 0) {
        const uint32_t generation = update.GetParamU32(kParamGeneration).value;
        // If both display numbers are equal the update goes to the second slot only, so one update
        // does not fill both. An update for any other generation is not kept.
        if (generation == m_DisplayParam246)
            KeepGenerationUpdate(m_SecondGenerationUpdate, update);
        else if (generation == m_DisplayGeneration)
            KeepGenerationUpdate(m_FirstGenerationUpdate, update);
        if (status.value == 4 || status.value == 6)
            m_VideoKeyframeSeen = false;
    }
    if (!IsRecording() || !IsRecordableUpdate(update))
        return;

    const uint8_t encoding = update.GetParamU8(kParamUpdateEncoding).value;
    if (encoding == kEncodingCacheRestore) {
        RestoreCachedTiles(update);
        return;
    }
    if (encoding == kEncodingVideo && status.length == 0) {
        const uint32_t frameTime = update.GetParamU32(kParamVideoTime).value;
        // Bit 0 marks a video keyframe. It makes later frames recordable only if the update that
        // set up its stream is known, because that one is written in front of it.
        if ((update.GetParamU32(kParamVideoFlags).value & 1) != 0 && m_FirstGenerationUpdate) {
            m_VideoKeyframeSeen = true;
            m_VideoTimeBase = frameTime;
            // The count has already been raised for the current block, so the block's zero-based
            // number is one less. With three blocks begun the index is 2, and later blocks repeat
            // it to say where the video keyframe is.
            m_VideoKeyframeIndex = m_KeyframeCount - 1;
            AddCommand(*m_FirstGenerationUpdate, false);
            if (m_SecondGenerationUpdate)
                AddCommand(*m_SecondGenerationUpdate, false);
        }
        if (frameTime != 0) {
            BCommand rebased(update);
            // Frame times become relative to the last video keyframe: with a keyframe at 5000,
            // that frame gets 0 and one at 5040 gets 40. A time of 0 counts as absent and the
            // command is recorded as it came.
            rebased.SetParamU32(kParamVideoTime, frameTime - m_VideoTimeBase);
            AddCommand(rebased, false);
        } else {
            AddCommand(update, false);
        }
        return;
    }
    ByteArrayTuple serialized;
    if (SerializeUpdate(update, serialized))
        AddSerialized(serialized, false);
}

// Keeps the update that describes a generation's video stream, for repetition before a video
// keyframe. Status 4 and 6 empty the slot, and so does an update too large to be repeated.
void CSessionRecorder::KeepGenerationUpdate(std::shared_ptr<BCommand>& slot, const BCommand& update)
{
    const uint8_t status = update.GetParamU8(kParamVideoStatus).value;
    if (status == 4 || status == 6) {
        slot.reset();
        return;
    }
    // Every video keyframe of the partner's repeats it.
    if (update.GetSerializedSize64() > kMaxKeptBytesPerKind) {
        RD_LOG_LIMITED(*m_LogLimiter, L"state command too large", Warning,
                       boost::wformat(L"SessionRecorder: generation update of %1% bytes too large, not kept") %
                           update.GetSerializedSize64());
        slot.reset();
        return;
    }
    auto copy = std::make_shared<BCommand>(update);
    // Status 3 is not stored as it is: the copy takes the status already in the slot, or 2 if the
    // slot is empty. A stored 2 followed by a 3 thus gives the newer update with status 2.
    if (status == 3)
        copy->SetParamU8(kParamVideoStatus, slot ? slot->GetParamU8(kParamVideoStatus).value : uint8_t(2));
    slot = std::move(copy);
}

// Before a video keyframe has been seen, a video update passes only as a keyframe or with a
// status, because a plain frame could not be decoded on its own. Encodings 14 and 15 are left out
// altogether.
bool CSessionRecorder::IsRecordableUpdate(const BCommand& update) const
{
    if (update.HasParam(kParamNotRecorded))
        return false;
    const uint8_t encoding = update.GetParamU8(kParamUpdateEncoding).value;
    if (encoding == kEncodingVideo && !m_VideoKeyframeSeen)
        return (update.GetParamU32(kParamVideoFlags).value & 1) != 0 || update.HasParam(kParamVideoStatus);
    return encoding != 14 && encoding != 15;
}

// ---- Records and blocks ----------------------------------------------------------------------

void CSessionRecorder::AddCommand(const BCommand& command, bool withMarker)
{
    AddSerialized(command.Serialize(), withMarker);
}

void CSessionRecorder::AddCommand(const ByteArrayTuple& serialized, bool withMarker)
{
    AddSerialized(serialized, withMarker);
}

void CSessionRecorder::AddSerialized(const ByteArrayTuple& serialized, bool withMarker)
{
    if (serialized.length != 0)
        AddToBuffer(serialized.begin(), serialized.length, withMarker);
}

// The single way into the block buffer. The result is false when the record was not added because
// of the state, an empty record or lack of room; FlushKeyframe counts a keyframe only on true.
// Paused is accepted too, which lets FinalizeAndCloseTempFile add the final record to a paused
// recording.
bool CSessionRecorder::AddToBuffer(const uint8_t* bytes, uint32_t count, bool withMarker)
{
    std::lock_guard lock(m_StateLock);
    const uint32_t state = m_State.load();
    if (state != Recording && state != Paused) {
        // Voice of recorded participants keeps coming after a stop.
        if (state != Starting)
            RD_LOG_LIMITED(*m_LogLimiter, L"Command not added to buffer", Info,
                           boost::wformat(L"SessionRecorder: Command not added to buffer due to recorder state %1%") % state);
        return false;
    }
    if (count == 0)
        return false;
    std::lock_guard buffer(m_BufferLock);
    const uint32_t time = RecordingTime();
    const bool keyframe = bytes[0] == TypeKeyframe;
    // A block the reader would refuse loses the rest of the file: a record that does not fit is
    // dropped and a keyframe, which begins a new block, made due. Room for the final record stays.
    const uint64_t finalRoom = bytes == rds::kFinalRecord.data() ? 0 : rds::kRecordHeaderSize + rds::kFinalRecord.size();
    // The sum is made in 64 bits, so a count near the 32-bit limit cannot wrap and appear to fit.
    const uint64_t record = uint64_t(rds::kRecordHeaderSize) + count + finalRoom +
                            (withMarker ? rds::kRecordHeaderSize + m_MarkerCommand.length : 0);
    // A keyframe is measured against an empty block because it is about to replace the present
    // one.
    if ((keyframe ? 0 : m_BlockBuffer.GetSize()) + record > m_MaxBlockBytes) {
        RD_LOG_LIMITED(*m_LogLimiter, L"block full", Warning,
                       boost::wformat(L"SessionRecorder: block full, command of type %1% and %2% bytes not recorded") %
                           static_cast<int>(bytes[0]) % count);
        // A keyframe too large for any block would only be asked for again and again.
        if (!keyframe)
            m_KeyframeRequested = true;
        return false;
    }
    if (keyframe) {
        m_BlockStartTime = NowMs();
        m_BlockBuffer.Reset(0);
        // JPEG headers already handed out went into the previous block. A block has to be
        // decodable without the one before it, so the recorder starts over with them.
        if (m_TileArrayRecorder)
            m_TileArrayRecorder->ResetJpegHeaders();
        // The room passed on is what remains after the keyframe, its marker and the final record.
        // With a limit of 1000 bytes and 300 for those, the state may take 700. It is written
        // before the keyframe, so a reader that enters at this block meets the state first.
        AppendStateRecords(time, m_MaxBlockBytes - record);
        UpdateMetadataParticipants();
    }
    if (withMarker)
        AppendRecord(time, m_MarkerCommand.begin(), m_MarkerCommand.length);
    AppendRecord(time, bytes, count);
    return true;
}

void CSessionRecorder::WriteRecordHeader(uint32_t time)
{
    const auto header = RecordHeader(time);
    m_BlockBuffer.Append(header.data(), static_cast<uint32_t>(header.size()));
}

void CSessionRecorder::AppendRecord(uint32_t time, const uint8_t* bytes, uint32_t count)
{
    WriteRecordHeader(time);
    m_BlockBuffer.Append(bytes, count);
}

// Repeats the kept state at the head of a new block, as far as room allows and for participants
// whose consent is enabled. A command that does not fit is left out, and the following ones are
// still tried because they may be smaller.
void CSessionRecorder::AppendStateRecords(uint32_t time, uint64_t room)
{
    const auto append = [&](const ByteArrayTuple& serialized) {
        if (serialized.length == 0)
            return;
        // The block was emptied just before, so its present size is what the state has used and
        // can be compared with room directly.
        if (m_BlockBuffer.GetSize() + uint64_t(rds::kRecordHeaderSize) + serialized.length > room) {
            RD_LOG_LIMITED(*m_LogLimiter, L"block full", Warning,
                           boost::wformat(L"SessionRecorder: block full, state command of type %1% not repeated") %
                               static_cast<int>(serialized.begin()[0]));
            return;
        }
        AppendRecord(time, serialized.begin(), serialized.length);
    };
    if (m_VideoKeyframeSeen) {
        BCommand index(TypeVideoKeyframeIndex, rds::kCommandClass);
        index.SetParamU32(1, static_cast<uint32_t>(m_VideoKeyframeIndex));
        append(index.Serialize());
    }
    append(m_DisplayParams);
    append(m_Cursor);
    // Copied first: the consent lock is not taken under the source or VoIP lock.
    std::vector<std::pair<ParticipantIdentifier, ByteArrayTuple>> sources;
    {
        std::lock_guard lock(m_SourceLock);
        for (const auto& [key, serialized] : m_SourceCommands)
            sources.emplace_back(key.first, serialized);
    }
    for (const auto& [participant, serialized] : sources)
        if (IsParticipantRecorded(participant))
            append(serialized);
    std::vector<std::pair<ParticipantIdentifier, std::shared_ptr<VoIPChannelInitialization>>> channels;
    {
        std::lock_guard lock(m_VoIPLock);
        channels.assign(m_VoIPChannels.begin(), m_VoIPChannels.end());
    }
    for (const auto& [participant, channel] : channels) {
        if (!IsParticipantRecorded(participant))
            continue;
        // The initialization goes before the channel data, the order in which they originally
        // arrived. The channel records are not changed in place, so the copied pointers can be
        // read without the lock.
        append(channel->initReceiver);
        append(channel->channelData);
    }
    append(m_StateCommand);
}

// Called at the start of a block to refresh what Finish writes at the end. Entries are not
// removed, so someone who left the session stays listed, and the flags change from 0 to 1 but not
// back.
void CSessionRecorder::UpdateMetadataParticipants()
{
    const std::shared_ptr<rdshared::CServerClientBase> session = LockSession();
    if (!session)
        return;
    if (m_Metadata.marker == 0)
        m_Metadata.marker = m_MarkerSeen.load() ? 1 : 0;
    const std::shared_ptr<rdshared::CParticipantManager> manager = session->GetParticipantManager();
    if (!manager)
        return;
    for (const ParticipantIdentifier& participant : manager->GetParticipantIdentifiers()) {
        // At the bound only participants already listed are updated; the loop goes on because a
        // listed one may still follow.
        if (m_Metadata.participants.size() >= kMaxMetadataParticipants && !m_Metadata.participants.count(participant)) {
            RD_LOG_LIMITED(*m_LogLimiter, L"too many metadata participants", Warning,
                           L"SessionRecorder: too many participants for the metadata, not listed");
            continue;
        }
        RecordingMetadataParticipant& entry = m_Metadata.participants[participant];
        entry.name = rdshared::CServerClientBase::GetParticipantDisplayNameOf(session, participant, kPartnerNameOptions);
        if (!IsParticipantRecorded(participant))
            continue;
        std::lock_guard lock(m_SourceLock);
        if (entry.kind4 == 0)
            entry.kind4 = m_SourceCommands.count({participant, 4}) ? 1 : 0;
        if (entry.kind1 == 0)
            entry.kind1 = m_SourceCommands.count({participant, 1}) ? 1 : 0;
    }
}

// Asked repeatedly by the producer of screen updates. Once the answer is yes it stays yes until
// KeyframeReady or the end of the recording, so a keyframe that could not be made at once is not
// forgotten. A full block sets the same flag through AddToBuffer.
bool CSessionRecorder::ShouldGenerateKeyframe()
{
    std::lock_guard lock(m_StateLock);
    const uint32_t state = m_State.load();
    if (state != Recording && state != Starting) {
        m_KeyframeRequested = false;
        return false;
    }
    if (m_KeyframeRequested)
        return true;
    const uint32_t now = NowMs();
    // After a reset the last time is 0, so the first question is normally answered with yes and a
    // recording in Starting gets its keyframe without waiting for an interval.
    if (now - m_LastKeyframeTime > kKeyframeIntervalMs) {
        m_LastKeyframeTime = now;
        m_KeyframeRequested = true;
        return true;
    }
    return false;
}

// Encodes a region by colour depth: above 15 bits as one update, at 4 and 8 bits as a group of
// plane updates. Other depths produce no record.
void CSessionRecorder::CreateUpdateFromBuffer(const std::shared_ptr<rdshared::CBitmapBuffer>& bitmap, const CRect& rect,
                                              bool keyframe)
{
    if (!bitmap) {
        RD_LOG(Error, L"CSessionRecorder::CreateUpdateFromBuffer(): Buffer is null.");
        return;
    }
    const uint8_t type = keyframe ? TypeKeyframe : TypeUpdate;
    const uint32_t depth = bitmap->GetBitsPerPixel();
    if (depth > 15) {
        CreateAndSendUpdate(type, rdshared::BitmapHelper::CreateUpdate(*bitmap, rect, 100));
    } else if (depth == 4 || depth == 8) {
        // Every keyframe record begins a block, so only the group's first record is one; the rest
        // of the group follows as updates into the same block, where the group is decoded whole.
        uint8_t recordType = type;
        for (const rdshared::EncodedUpdate& update :
             rdshared::BitmapHelper::CreatePlaneUpdates(*bitmap, rect, false, depth == 4)) {
            CreateAndSendUpdate(recordType, update);
            recordType = TypeUpdate;
        }
    }
}

void CSessionRecorder::CreateAndSendUpdate(uint8_t type, const rdshared::EncodedUpdate& update)
{
    BCommand command(type, rds::kCommandClass);
    command.SetParamU32(kParamRecordedBy, 3);
    WriteUpdateHeader(command, update);
    // An update without data is sent without the payload parameter, so the recorder does not store
    // an empty one.
    if (update.buffer && update.buffer->GetLength() != 0)
        command.SetParam(kParamUpdatePayload, update.buffer->GetData(), static_cast<int32_t>(update.buffer->GetLength()));
    Send(command, SendClassSession, 0, {}, 0);
}

// Compresses the gathered records into the file and empties the buffer, whether or not the write
// succeeds. The file header is written in front of the first block, when the session data it needs
// are known; without a writer or header the result is false and the buffer is left alone. An empty
// block counts as success.
bool CSessionRecorder::WriteCompressedBlock()
{
    std::lock_guard lock(m_StateLock);
    if (!m_Writer)
        return false;
    if (!m_Writer->HeaderWritten() && !WriteHeader())
        return false;
    std::lock_guard buffer(m_BufferLock);
    if (m_BlockBuffer.IsEmpty())
        return true;
    const bool written = m_Writer->WriteCompressedBlock(m_BlockBuffer.GetData(), m_BlockBuffer.GetSize());
    m_BlockBuffer.Reset(0);
    return written;
}

// Needs a living session for names and identifiers. Settings, connection parameters and the
// participant manager may be missing, and their fields then keep the header's defaults.
bool CSessionRecorder::WriteHeader()
{
    const std::shared_ptr<rdshared::CServerClientBase> session = LockSession();
    if (!session || !m_Writer)
        return false;
    RecordedSessionHeader header;
    if (const auto settings = rdshared::UserSettingsInstance.Get()) {
        header.rdVersion = settings->GetString(rdhelper::Settings::kVersion);
        header.rdServer = settings->GetString(rdhelper::Settings::kGatewayname);
        header.clientId = settings->GetInt(rdclientbase::ClientSettingsKeys::kClientIdOfSession);
    }
    header.date = m_DateText;
    header.serverId = rdshared::CServerClientBase::GetParticipantNameOf(session, kPartnerNameOptions);
    const std::shared_ptr<rdshared::CConnectParam> params = session->GetConnectParam();
    if (params)
        header.guid = params->ConnectionGuid();
    const std::shared_ptr<rdshared::CParticipantManager> manager = session->GetParticipantManager();
    if (manager) {
        header.localParticipantId = static_cast<int64_t>(manager->GetMyParticipantIdentifier().ToUInt64());
        header.hasStreamTypes = true;
        uint64_t features = manager->GetMyParticipant().GetEntry(2) & 0xf;
        if (params && params->GetConnectionMode() == rdshared::CConnectParam::ModeRemoteControl) {
            const ParticipantIdentifier partner = manager->GetPartnerIdentifier();
            // In remote control only features that both sides have remain: own bits 1011 and
            // partner bits 0110 leave 0010. Without a known partner the result is 0.
            features &= partner == ParticipantIdentifier() ? 0 : manager->GetParticipant(partner).GetEntry(2);
        }
        header.screenFeatures = static_cast<uint32_t>(features);
    }
    return m_Writer->WriteHeader(header);
}

// Ends the block with the final record, writes it, lets the writer finish with the metadata and
// closes the file. True means the file is whole and its path is still in m_TemporaryFilePath; an
// incomplete recording is reset here and reported as false.
bool CSessionRecorder::FinalizeAndCloseTempFile()
{
    // Held to the end: no keyframe arriving meanwhile writes into the file being closed.
    std::unique_lock lock(m_StateLock);
    const uint32_t state = m_State.load();
    if (state == Starting) {
        ResetRecording();
        return false;
    }
    if (state != Recording && state != Paused)
        return false;
    RD_LOG(Info, boost::wformat(L"CSessionRecorder::FinalizeAndCloseTempFile: Adding final command to buffer, %1% "
                                L"keyframes generated.") % m_KeyframeCount);
    // Has to come before the change to Stopped, because AddToBuffer refuses records in that state.
    AddToBuffer(rds::kFinalRecord.data(), static_cast<uint32_t>(rds::kFinalRecord.size()), false);
    SetNewStateAndTriggerEvent(Stopped);

    bool complete = true;
    {
        std::lock_guard buffer(m_BufferLock);
        if (!m_BlockBuffer.IsEmpty())
            complete = WriteCompressedBlock();
        m_BlockBuffer.Reset(0);
        m_PendingBuffer.Reset(0);
    }
    // A file without its header, or one the stream failed on, is no recording to store.
    complete = m_Writer && m_Writer->HeaderWritten() && complete;
    // Finish stands first in the expression so that it also runs when an earlier step has failed.
    if (m_Writer)
        complete = m_Writer->Finish(m_Metadata) && complete;
    m_Writer.reset();
    m_File.close();
    // Closing flushes the rest of the stream, so a full disk may show only now; close reports it
    // through the fail bit.
    complete = complete && !m_File.fail();
    if (!complete) {
        RD_LOG(Error, boost::wformat(L"SessionRecorder: temporary file '%1%' is incomplete, the recording is not stored") %
                          m_TemporaryFilePath);
        ResetRecording();
    }
    return complete;
}

// ---- Tile-array recorder ---------------------------------------------------------------------

void CSessionRecorder::CreateTileArrayRecorder(uint32_t quality, int32_t tileSize, int32_t width, int32_t height,
                                               int32_t bitsPerPixel, std::shared_ptr<rdshared::CTileCache> tileCache,
                                               std::shared_ptr<rdshared::JpegHeaderCache> headerCache)
{
    // Built before the lock is taken, so recording is not held up meanwhile. If creation gives
    // null, the member becomes null too and a previous recorder is released.
    auto recorder = rdshared::CTileArraySessionRecorder::Create(tileSize, width, height, bitsPerPixel,
                                                                std::move(tileCache), std::move(headerCache));
    if (recorder)
        recorder->SetJpegQuality(quality);
    std::lock_guard lock(m_StateLock);
    m_TileArrayRecorder = std::move(recorder);
}

void CSessionRecorder::ReleaseTileArrayRecorder()
{
    std::lock_guard lock(m_StateLock);
    m_TileArrayRecorder.reset();
}

// The caller gets shared ownership, so its recorder stays valid after ReleaseTileArrayRecorder or
// a replacement.
std::shared_ptr<rdshared::CTileArraySessionRecorder> CSessionRecorder::GetTileArrayRecorder() const
{
    std::lock_guard lock(m_StateLock);
    return m_TileArrayRecorder;
}

// ---- Consent ---------------------------------------------------------------------------------

bool CSessionRecorder::IsParticipantRecorded(const ParticipantIdentifier& participant) const
{
    std::shared_lock lock(m_ConsentLock);
    const auto found = m_Consent.find(participant);
    return found != m_Consent.end() && found->second.state == ConsentEnabled;
}

std::optional<CSessionRecorder::ConsentEntry> CSessionRecorder::GetConsentEntry(
    const ParticipantIdentifier& participant) const
{
    std::shared_lock lock(m_ConsentLock);
    const auto found = m_Consent.find(participant);
    if (found == m_Consent.end())
        return std::nullopt;
    return found->second;
}

// Stores a participant's answer and, on the first yes, adds the state kept for that participant to
// the running recording. A refusal changes only the entry; later commands are then filtered by
// IsParticipantRecorded.
void CSessionRecorder::SetParticipantRecording(const ParticipantIdentifier& participant, bool enabled)
{
    RD_LOG_LIMITED(*m_LogLimiter, L"recording of participant", Info,
                   boost::wformat(L"SessionRecorder: recording of participant %1% was %2%") % participant.GetHigh() %
                       (enabled ? L"enabled" : L"disabled"));
    // The own participant always finds room.
    const bool own = participant.ToBuffer() == GetMyParticipantIdBytes();
    bool wasEnabled = false;
    {
        std::unique_lock lock(m_ConsentLock);
        if (m_Consent.size() >= kMaxConsentEntries && !m_Consent.count(participant) && !own) {
            RD_LOG_LIMITED(*m_LogLimiter, L"too many consent entries", Warning,
                           L"SessionRecorder: too many participants in the consent map, answer not kept");
            return;
        }
        ConsentEntry& entry = m_Consent[participant];
        wasEnabled = entry.state == ConsentEnabled;
        entry.state = enabled ? ConsentEnabled : ConsentDisabled;
        entry.time = WallNow();
        // An answer ends the series of requests, so the retry count starts again at zero.
        entry.retries = 0;
    }
    // An answer repeated adds nothing: the state entered at the first, and every block repeats it.
    if (!enabled || wasEnabled)
        return;
    // The participant's state enters the recording at once, each command after a marker.
    std::vector<ByteArrayTuple> sources;
    {
        std::lock_guard lock(m_SourceLock);
        for (const auto& [key, serialized] : m_SourceCommands)
            if (key.first == participant)
                sources.push_back(serialized);
    }
    // Added after the source and consent locks are released, because AddToBuffer takes the state
    // lock, under which those two are taken elsewhere.
    for (const ByteArrayTuple& serialized : sources)
        AddSerialized(serialized, true);
    std::shared_ptr<VoIPChannelInitialization> channel;
    {
        std::lock_guard lock(m_VoIPLock);
        const auto found = m_VoIPChannels.find(participant);
        if (found != m_VoIPChannels.end())
            channel = found->second;
    }
    if (channel) {
        AddSerialized(channel->initReceiver, true);
        AddSerialized(channel->channelData, false);
    }
}

bool CSessionRecorder::HasAudioVideoSource(const std::shared_ptr<rdshared::CServerClientBase>& session,
                                           const ParticipantIdentifier& participant) const
{
    return session && session->IsMediaSourceKnown(participant);
}

// Asks participants for consent if the setting for this connection mode demands it; other modes
// ask nobody. Without delay the requests go out in this call, otherwise the timer gathers triggers
// that follow each other closely.
void CSessionRecorder::ScheduleConfirmationPass(bool delayed)
{
    const std::shared_ptr<rdshared::CServerClientBase> session = LockSession();
    if (!session || !session->GetConnectParam())
        return;
    const wchar_t* key = nullptr;
    switch (session->GetConnectParam()->GetConnectionMode()) {
    case rdshared::CConnectParam::ModeMeeting: key = rdshared::UserSettingsKeys::ConfirmRecordingMeeting; break;
    case rdshared::CConnectParam::ModeRemoteControl:
        key = rdshared::UserSettingsKeys::ConfirmRecordingRemoteControl;
        break;
    default: return;
    }
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (!settings || !settings->GetBool(key))
        return;
    if (!delayed) {
        SendConfirmationRequests({});
        return;
    }
    // Setting the timer again cancels the wait in progress: several triggers make one pass.
    std::lock_guard timerLock(m_TimerLock);
    if (!m_ConfirmationTimer)
        return;
    m_ConfirmationTimer->ExpiresAfter(std::chrono::milliseconds(kConfirmationDelayMs));
    std::weak_ptr<CSessionRecorder> weak = SharedFromThis();
    m_ConfirmationTimer->AsyncWait([weak](const boost::system::error_code& result) {
        if (const auto self = weak.lock())
            self->SendConfirmationRequests(result);
    });
}

// One pass over the participants with an audio or video source. A participant without an entry is
// asked, one who has answered is left alone, and one whose request has timed out is asked again
// until the retries are used up.
void CSessionRecorder::SendConfirmationRequests(const boost::system::error_code& result)
{
    // This result comes from a wait that was replaced by a newer one or whose timer is gone, so
    // the pass is left to the newer wait.
    if (result == boost::asio::error::operation_aborted)
        return;
    const std::shared_ptr<rdshared::CServerClientBase> session = LockSession();
    if (!session)
        return;
    const std::shared_ptr<rdshared::CParticipantManager> manager = session->GetParticipantManager();
    if (!manager)
        return;
    const ParticipantIdentifier own = manager->GetMyParticipantIdentifier();
    for (const ParticipantIdentifier& participant : manager->GetParticipantIdentifiers()) {
        if (participant == own || !HasAudioVideoSource(session, participant))
            continue;
        {
            std::unique_lock lock(m_ConsentLock);
            const int64_t now = WallNow();
            auto found = m_Consent.find(participant);
            if (found != m_Consent.end()) {
                ConsentEntry& entry = found->second;
                if (entry.state != ConsentPending || now - entry.time < kConfirmationTimeoutSeconds)
                    continue;
                // The count is tested before it is raised. With a bound of 2, requests are
                // repeated at counts 0, 1 and 2, and from 3 on the participant is left alone,
                // after the first request and three repeats.
                if (entry.retries > kMaxConfirmationRetries) {
                    // Every pass finds the participant again, and the partners' events start passes.
                    RD_LOG_LIMITED(*m_LogLimiter, L"ignoring participant now", Info,
                                   boost::wformat(L"SessionRecorder: recording confirmation request for participant %1% "
                                                  L"timed out, retried %2% times, ignoring participant now (probably "
                                                  L"older RD version)") % participant.GetHigh() % entry.retries);
                    continue;
                }
                RD_LOG(Info, boost::wformat(L"SessionRecorder: recording confirmation request for participant %1% "
                                            L"timed out, asking for confirmation again") % participant.GetHigh());
                ++entry.retries;
            } else {
                if (m_Consent.size() >= kMaxConsentEntries) {
                    RD_LOG_LIMITED(*m_LogLimiter, L"too many consent entries", Warning,
                                   L"SessionRecorder: too many participants in the consent map, not asked");
                    continue;
                }
                found = m_Consent.emplace(participant, ConsentEntry()).first;
            }
            // Marked as pending with the new time before the request goes out, so a second pass
            // running meanwhile sees a fresh request and does not send another. The sending itself
            // happens outside the lock.
            found->second.state = ConsentPending;
            found->second.time = now;
        }
        RD_LOG(Info, boost::wformat(L"SessionRecorder: sending recording confirmation request to participant %1%") %
                         participant.GetHigh());
        SendConfirmationRequest(session, participant);
    }
}

void CSessionRecorder::SendConfirmationRequest(const std::shared_ptr<rdshared::CServerClientBase>& session,
                                               const ParticipantIdentifier& participant)
{
    std::shared_ptr<IScreenSource> screen;
    {
        std::lock_guard lock(m_SessionLock);
        screen = m_RemoteDesktop.lock();
    }
    BCommand request(TypeRecordingConfirmation, rds::kCommandClass);
    request.SetParamString(0, screen ? screen->GetNameText() : L"-");
    const auto settings = rdshared::UserSettingsInstance.Get();
    request.SetParamU32(2, settings ? static_cast<uint32_t>(settings->GetInt(rdclientbase::ClientSettingsKeys::kMsgBoxDefaultTimeout))
                                    : 0);
    request.SetParamU32(BCommand::ParamStreamSelector, 1);
    request.SetParamBuffer(BCommand::ParamTargetParticipant, participant.ToBuffer());
    // Goes out through the session's own socket. The recorder's Send would only try to record the
    // request.
    if (const std::shared_ptr<rdshared::CPseudoSocket>& socket = session->GetSocket())
        socket->Send(request, SendClassSession, DestinationService, {}, 0);
}

// The identifier may be unknown until the session has a participant manager. An empty result is
// therefore not remembered and the next call looks again; once found, the value stays. Callers
// treat a length of 0 as "not yet known".
ByteArrayTuple CSessionRecorder::GetMyParticipantIdBytes()
{
    std::lock_guard lock(m_ParticipantIdLock);
    if (m_OwnIdBytes.length == 0) {
        const std::shared_ptr<rdshared::CServerClientBase> session = LockSession();
        const std::shared_ptr<rdshared::CParticipantManager> manager =
            session ? session->GetParticipantManager() : nullptr;
        const ParticipantIdentifier own = manager ? manager->GetMyParticipantIdentifier() : ParticipantIdentifier();
        if (own != ParticipantIdentifier())
            m_OwnIdBytes = own.ToBuffer();
    }
    return m_OwnIdBytes;
}

// ---- Own video and voice ---------------------------------------------------------------------

std::shared_ptr<CSessionRecorder::IOwnVideoEncoder> CSessionRecorder::CreateOwnVideoEncoder(BCommand& /*initialization*/)
{
    return nullptr;
}

// Without an own identifier the switch has no effect in either direction, since the voice commands
// could not be attributed to a participant.
void CSessionRecorder::SetOwnVoIP(bool enable)
{
    if (GetMyParticipantIdBytes().length != 0)
        m_OwnVoiceActive = enable;
}

// Creates or drops the encoder and records the matching command. ProcessCommand still checks state
// and consent, so calling this outside a recording changes only the encoder and the flag.
void CSessionRecorder::SetOwnVideo(bool enable)
{
    const ByteArrayTuple own = GetMyParticipantIdBytes();
    if (own.length == 0)
        return;
    if (enable) {
        BCommand initialization;
        std::shared_ptr<IOwnVideoEncoder> encoder = CreateOwnVideoEncoder(initialization);
        // Media events read the pointer on other threads, so it is exchanged atomically, and an
        // encoder in use lives until its user lets go.
        std::atomic_store(&m_OwnVideoEncoder, encoder);
        if (encoder && initialization.GetType() != 0) {
            initialization.SetParamBuffer(BCommand::ParamParticipant, own);
            ProcessCommand(initialization);
        }
    } else {
        std::atomic_store(&m_OwnVideoEncoder, std::shared_ptr<IOwnVideoEncoder>());
        BCommand stopped(TypeVideoControl, rds::kCommandClass);
        stopped.SetParamU32(kParamRecordedBy, 5);
        stopped.SetParamU8(1, 2);
        stopped.SetParamBuffer(BCommand::ParamParticipant, own);
        ProcessCommand(stopped);
    }
    // Set even if no encoder could be made; the next camera frame then lets HandleMediaEvent try
    // again.
    m_OwnVideoActive = enable;
}

// Turns own camera and voice data into commands as if they had come from a participant and passes
// them to ProcessCommand, where consent is checked. Without an own identifier or outside Recording
// the event is dropped.
void CSessionRecorder::HandleMediaEvent(const MediaEvent& event)
{
    const ByteArrayTuple own = GetMyParticipantIdBytes();
    if (own.length == 0 || !IsRecording())
        return;
    switch (event.kind) {
    case kMediaCameraFrame: {
        if (!m_OwnVideoActive.load())
            return;
        if (!std::atomic_load(&m_OwnVideoEncoder))
            SetOwnVideo(true);
        // Loaded again into a local reference: the attempt above may have failed, and another
        // thread may drop the encoder while this one encodes.
        const std::shared_ptr<IOwnVideoEncoder> encoder = std::atomic_load(&m_OwnVideoEncoder);
        if (!encoder)
            return;
        const std::optional<ByteArrayTuple> frame = encoder->Encode(event);
        if (!frame)
            return;
        BCommand command(TypeVideoData, rds::kCommandClass);
        command.SetParamU32(kParamRecordedBy, 5);
        command.SetParamBuffer(1, *frame);
        command.SetParamBuffer(BCommand::ParamParticipant, own);
        ProcessCommand(command);
        break;
    }
    case kMediaVoiceData: {
        if (!m_OwnVoiceActive.load())
            return;
        BCommand command(TypeVoiceData, rds::kCommandClass);
        command.SetParamU32(kParamRecordedBy, 4);
        command.SetParam(1, event.data, static_cast<int32_t>(event.length));
        command.SetParamBuffer(BCommand::ParamParticipant, own);
        ProcessCommand(command);
        break;
    }
    case kMediaVoiceEnd: {
        if (!m_OwnVoiceActive.load())
            return;
        BCommand command(TypeVoiceEnd, rds::kCommandClass);
        command.SetParamU32(kParamRecordedBy, 4);
        command.SetParamBuffer(BCommand::ParamParticipant, own);
        ProcessCommand(command);
        break;
    }
    default: break;
    }
}

void CSessionRecorder::SetWallClock(WallClock clock)
{
    std::lock_guard lock(m_WallClockLock);
    m_WallClock = std::move(clock);
}

// The clock function is called with the lock held, so it should be quick and must not call
// SetWallClock. Without one the system time is used.
std::time_t CSessionRecorder::WallNow() const
{
    std::lock_guard lock(m_WallClockLock);
    return m_WallClock ? m_WallClock() : std::time(nullptr);
}

// The first session stays attached for as long as it lives; another one is ignored until
// DetachSession is called or the first has gone.
void CSessionRecorder::SetSession(const std::shared_ptr<rdshared::CServerClientBase>& session)
{
    std::lock_guard lock(m_SessionLock);
    if (!m_Session.lock())
        m_Session = session;
}

void CSessionRecorder::SetRemoteDesktop(const std::weak_ptr<IScreenSource>& screenSource)
{
    std::lock_guard lock(m_SessionLock);
    m_RemoteDesktop = screenSource;
}

// False when nothing is attached, so two expired sessions do not count as the same one.
bool CSessionRecorder::IsSameSession(const std::weak_ptr<rdshared::CServerClientBase>& session) const
{
    std::lock_guard lock(m_SessionLock);
    const std::shared_ptr<rdshared::CServerClientBase> attached = m_Session.lock();
    return attached && attached == session.lock();
}

void CSessionRecorder::DetachSession()
{
    std::lock_guard lock(m_SessionLock);
    m_Session.reset();
}

// With no session attached any event counts as foreign, so a detached recorder does not react to
// it.
bool CSessionRecorder::IsOtherSession(const rdshared::CEventProperties& properties) const
{
    const std::shared_ptr<rdshared::CServerClientBase> session = LockSession();
    return !session || session->GetSessionID() != rdshared::EventSessionId(properties);
}

// The recorder is a socket that can only be written to, so a reader learns at once that nothing
// will come.
int CSessionRecorder::Receive(std::shared_ptr<rdhelper::BCommand>& /*command*/, bool /*wait*/)
{
    return Closed;
}


std::wstring CSessionRecorder::GenerateDestinationFileName(bool silent) const
{
    const std::shared_ptr<rdshared::CServerClientBase> session = LockSession();
    std::wstring partner = session ? rdshared::CServerClientBase::GetParticipantNameOf(session, kPartnerNameOptions)
                                   : std::wstring();
    if (partner.empty())
        partner = GetLocalizedWString(L"IDS_UNKNOWN_REMOTE_PARTNER_NAME");
    std::wstring date;
    {
        std::lock_guard lock(m_StateLock);
        date = m_DateText;
    }
    return BuildDestinationFileName(partner, date, silent);
}

// Builds "<partner>_<date>.rds", with the placeholder before the suffix in silent mode. An
// unsuitable character becomes an underscore, so "A/B" gives "A_B".
std::wstring CSessionRecorder::BuildDestinationFileName(const std::wstring& partnerName, const std::wstring& dateText,
                                                        bool silent)
{
    // Every character takes at least one byte, so no more characters than bytes are looked at,
    // and the bytes are counted once: the cut costs the same for any length the partner sends.
    std::wstring partner;
    std::size_t bytes = 0;
    for (const wchar_t c : partnerName.substr(0, kMaxPartnerNameBytes)) {
        const wchar_t plain = IsPlainNameCharacter(c) ? c : L'_';
        // The length of the character in UTF-8, which is what the file system counts. The cut
        // falls between characters: of three-byte characters 66 fit with 198 bytes, and the 67th
        // would make 201.
        const std::size_t size = plain < 0x80 ? 1 : plain < 0x800 ? 2 : plain < 0x10000 ? 3 : 4;
        if (bytes + size > kMaxPartnerNameBytes)
            break;
        bytes += size;
        partner += plain;
    }
    std::wstring name = partner + L"_" + dateText + (silent ? StoreSessionFileHelper::kPlaceholder : L"") + L".rds";
    // Covers the date text as well, which may contain separators that the check of the partner's
    // name has not seen.
    for (wchar_t& c : name)
        if (c == L':' || c == L'/')
            c = L'_';
    return name;
}

std::wstring CSessionRecorder::GetTemporaryFilePath() const
{
    std::lock_guard lock(m_StateLock);
    return m_TemporaryFilePath;
}

std::wstring CSessionRecorder::GetDateText() const
{
    std::lock_guard lock(m_StateLock);
    return m_DateText;
}

StoreMode CSessionRecorder::GetStoreMode() const
{
    std::lock_guard lock(m_StateLock);
    return m_StoreMode;
}

std::wstring CSessionRecorder::GetStorageDirectory() const
{
    std::lock_guard lock(m_StateLock);
    return m_StorageDirectory;
}

} // namespace rdgui
