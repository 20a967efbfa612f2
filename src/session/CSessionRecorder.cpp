#include "session/CSessionRecorder.h"

#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "gui/LocalizedStrings.h"
#include "platform/MonotonicClock.h"
#include "platform/PrivateFiles.h"
#include "session/CServerClientBase.h"
#include "session/RecordedSessionWriter.h"
#include "session/StoreSessionFileHelper.h"
#include "ui/CMainThreadCall.h"

#include <boost/format.hpp>

#include <filesystem>
#include <utility>

namespace rdgui {

namespace {

namespace fs = std::filesystem;
using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Verbose;
using rdhelper::LogLevel::Warning;

constexpr uint8_t kMarkerCommandType = rds::kTypeParticipantEnabledMarker;
// Room left in a file name of at most 255 bytes for "_<date> (<n>).rds".
constexpr std::size_t kMaxPartnerNameBytes = 200;

uint32_t NowMs()
{
    return static_cast<uint32_t>(rdplatform::MonotonicClock::NowMilliseconds());
}

std::wstring FormatLocal(const std::tm& local, const char* format)
{
    char text[64] = {};
    const std::size_t length = std::strftime(text, sizeof text, format, &local);
    return std::wstring(text, text + length);
}

bool IsPlainNameCharacter(wchar_t c)
{
    return c != L':' && c != L'/' && c >= 0x20 && c != 0x7f && c <= 0x10ffff && (c < 0xd800 || c > 0xdfff);
}

} // namespace

CSessionRecorder::CSessionRecorder()
{
    ResetRecording();
}

CSessionRecorder::~CSessionRecorder()
{
    // An unfinished temporary file stays on disk.
    m_Writer.reset();
    if (m_File.is_open())
        m_File.close();
}

std::shared_ptr<CSessionRecorder> CSessionRecorder::SharedFromThis()
{
    return std::static_pointer_cast<CSessionRecorder>(CPseudoSocket::shared_from_this());
}

std::shared_ptr<rdshared::CServerClientBase> CSessionRecorder::LockSession() const
{
    std::lock_guard lock(m_SessionLock);
    return m_Session.lock();
}

bool CSessionRecorder::RequestStart(StoreMode mode, const std::wstring& storageDirectory)
{
    std::lock_guard lock(m_StateLock);
    const uint32_t before = m_State.load();
    const bool handedOn = RequestAction(ActionStart);
    if (before == Stopped && handedOn) {
        m_StorageDirectory = storageDirectory;
        m_StoreMode = mode;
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
        return false;
    }
    const uint32_t state = m_State.load();
    lock.unlock();
    if (state == RecorderStateNone)
        return false;

    switch (action) {
    case ActionStop:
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
    std::shared_ptr<CSessionRecorder> self = SharedFromThis();
    std::shared_ptr<rdshared::CServerClientBase> session = LockSession();
    CMainThreadCall::RunOrPost([self, session] { self->StopIfActive(session); });
}

void CSessionRecorder::StopIfActive(const std::shared_ptr<rdshared::CServerClientBase>& session)
{
    const uint32_t state = m_State.load();
    if (state == Recording || state == Paused || state == Starting)
        RecordStop(session);
}

void CSessionRecorder::KeyframeReady()
{
    std::lock_guard lock(m_StateLock);
    if (m_State.load() == Starting) {
        m_WaitingForKeyframe = false;
        InternalRecordStart();
    }
    m_KeyframeRequested = false;
}

bool CSessionRecorder::InternalRecordStart()
{
    std::unique_lock lock(m_StateLock);
    // A step posted before a stop or another start ran finds the state changed.
    const uint32_t state = m_State.load();
    if (state != Stopped && state != Starting)
        return false;

    // This process has no media manager and no voice sender: the own camera and voice are not
    // recorded.
    RD_LOG(Warning, L"SessionRecorder: MediaManager not available, can't record own Video or VoIP");

    if (m_WaitingForKeyframe) {
        RD_LOG(Info, L"SessionRecorder: Start recording, waiting for keyframe");
        SetNewStateAndTriggerEvent(Starting);
        return true;
    }
    if (m_File.is_open())
        return false;

    RD_LOG(Info, L"SessionRecorder: Execute start recording");
    const std::time_t now = m_WallClock ? m_WallClock() : std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    const std::wstring stamp = FormatLocal(local, "%Y-%m-%d %H.%M.%S");
    m_DateText = FormatRecordingDate(local);

    if (!OpenTemporaryFile(stamp)) {
        RD_LOG(Error, boost::wformat(L"Could not create temporary file: %1%") % m_TemporaryFilePath);
        return false;
    }
    SetNewStateAndTriggerEvent(Recording);
    m_StartTime = NowMs();
    lock.unlock();
    OnStateChanged();
    return true;
}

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
    m_StartTime += now - m_PauseStartTime;
    m_LastKeyframeTime -= kKeyframeIntervalMs;
    lock.unlock();
    OnStateChanged();
}

void CSessionRecorder::RecordStop(const std::shared_ptr<rdshared::CServerClientBase>& /*session*/)
{
    if (!FinalizeAndCloseTempFile()) {
        RD_LOG(Error, L"CSessionRecorder::RecordStop: Couldn't finalize and close the temp file.");
        return;
    }
    StoreMode mode;
    StoreSessionFileHelper::Parameters parameters;
    {
        std::lock_guard lock(m_StateLock);
        mode = m_StoreMode;
        parameters.temporaryFile = m_TemporaryFilePath;
        parameters.destinationName = GenerateDestinationFileName(mode == StoreSilently);
        parameters.storageDirectory = m_StorageDirectory;
    }
    // The recorder is reset before the store runs: an interactive store waits for the user in
    // modal boxes, and a start that arrives meanwhile must find a recorder that begins afresh.
    OnRecordingStopped();
    ResetRecording();
    OnStateChanged();

    if (mode == StoreSilently)
        CMainThreadCall::RunOrPost([parameters] { StoreSessionFileHelper::StoreSessionFileSilently(parameters); });
    else if (mode == StoreInteractively)
        CMainThreadCall::RunOrPost([parameters] { StoreSessionFileHelper::StoreSessionFileInteractively(parameters); });
}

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

void CSessionRecorder::ResetRecording()
{
    std::lock_guard lock(m_StateLock);
    {
        std::lock_guard buffer(m_BufferLock);
        m_Block.clear();
    }
    m_TemporaryFilePath.clear();
    SetNewStateAndTriggerEvent(Stopped);
    m_LastKeyframeTime = 0;
    m_DateText.clear();
    m_Writer.reset();
    if (m_File.is_open())
        m_File.close();
    m_File.clear();
    m_KeyframeFlushEnabled = false;
    m_WaitingForKeyframe = true;
    m_KeyframeCount = 0;
    m_VideoKeyframeIndex = -1;
    m_KeyframeRequested = false;
    m_MarkerCommand = rdhelper::BCommand(kMarkerCommandType, rds::kCommandClass).Serialize();
    m_StoreMode = StoreInteractively;
    m_StorageDirectory.clear();
}

bool CSessionRecorder::WriteFileHeader(const RecordedSessionHeader& header)
{
    std::lock_guard lock(m_StateLock);
    if (!m_Writer)
        return false;
    return m_Writer->HeaderWritten() || m_Writer->WriteHeader(header);
}

uint32_t CSessionRecorder::RecordingTime() const
{
    return NowMs() - m_StartTime;
}

void CSessionRecorder::AddToBuffer(const uint8_t* bytes, uint32_t count)
{
    std::lock_guard lock(m_StateLock);
    const uint32_t state = m_State.load();
    if (state != Recording && state != Paused) {
        if (state != Starting)
            RD_LOG(Info, boost::wformat(L"SessionRecorder: Command not added to buffer due to recorder state %1%") % state);
        return;
    }
    std::lock_guard buffer(m_BufferLock);
    const auto header = RecordHeader(RecordingTime());
    m_Block.insert(m_Block.end(), header.begin(), header.end());
    m_Block.insert(m_Block.end(), bytes, bytes + count);
}

bool CSessionRecorder::FinalizeAndCloseTempFile()
{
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
    AddToBuffer(rds::kFinalRecord.data(), static_cast<uint32_t>(rds::kFinalRecord.size()));
    SetNewStateAndTriggerEvent(Stopped);

    // A file without its header, or one the stream failed on, is no recording to store.
    bool complete = m_Writer && m_Writer->HeaderWritten();
    {
        std::lock_guard buffer(m_BufferLock);
        if (complete && !m_Block.empty())
            complete = m_Writer->WriteCompressedBlock(m_Block.data(), static_cast<uint32_t>(m_Block.size()));
        m_Block.clear();
    }
    if (m_Writer)
        complete = m_Writer->Finish(m_Metadata) && complete;
    m_Writer.reset();
    m_File.close();
    complete = complete && !m_File.fail();
    if (!complete) {
        RD_LOG(Error, boost::wformat(L"SessionRecorder: temporary file '%1%' is incomplete, the recording is not stored") %
                          m_TemporaryFilePath);
        ResetRecording();
    }
    return complete;
}

void CSessionRecorder::SetWallClock(WallClock clock)
{
    std::lock_guard lock(m_StateLock);
    m_WallClock = std::move(clock);
}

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

bool CSessionRecorder::IsOtherSession(const rdshared::CEventProperties& properties) const
{
    const std::shared_ptr<rdshared::CServerClientBase> session = LockSession();
    return !session ||
           session->GetSessionID() != static_cast<uint32_t>(properties.GetInt(rdshared::EventParam::SessionID));
}

int CSessionRecorder::Receive(std::shared_ptr<rdhelper::BCommand>& /*command*/, bool /*wait*/)
{
    return Closed;
}

bool CSessionRecorder::Send(rdhelper::BCommand& /*command*/, uint32_t /*sendClass*/, uint32_t /*destinations*/,
                            ReplyCallback /*reply*/, uint32_t /*timeoutSeconds*/)
{
    // What the session sends stays here; nothing goes on to the service.
    return true;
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

std::wstring CSessionRecorder::BuildDestinationFileName(const std::wstring& partnerName, const std::wstring& dateText,
                                                        bool silent)
{
    std::wstring partner;
    for (const wchar_t c : partnerName)
        partner += IsPlainNameCharacter(c) ? c : L'_';
    while (rdhelper::WStringToUtf8(partner).size() > kMaxPartnerNameBytes)
        partner.pop_back();
    std::wstring name = partner + L"_" + dateText + (silent ? StoreSessionFileHelper::kPlaceholder : L"") + L".rds";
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
