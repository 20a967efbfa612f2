// The client session's lifecycle: creation, the client thread's loop, stop, the one finish and
// destruction. The dispatch of the partner's commands is in CClientDispatch.cpp.
#include "gui/client/CClient.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "core/ThreadHelpers.h"
#include "gui/ads/CAdHandler.h"
#include "gui/client/CClientControl.h"
#include "gui/client/ClientControlPanel.h"
#include "gui/client/DataTransceiverManagerGUI_Client.h"
#include "gui/client/SessionPartnerName.h"
#include "gui/client/SessionManagerClient.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/remote/RecordingConsent.h"
#include "ipc/InterProcessBase.h"
#include "platform/MonotonicClock.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CEventProperties.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/ClientTextHelpers.h"
#include "gui/client/ShowConnectionStatus.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/files/CFileTransferWindowClient.h"

#include <boost/format.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace rdgui {

using rdhelper::BCommand;
using rdshared::CConnectParam;
using rdshared::CPseudoSocket;
namespace LogLevel = rdhelper::LogLevel;

namespace clientlifecycle {

// Client threads end on their own, often after the last reference went, so one may still be
// tearing its session down while the process exits. The count of running ones is kept here, and
// the process's exit waits (bounded) for them before the objects they use are destroyed: this
// holder is made at the first thread's start, after those objects, and so goes before them.
class LiveClientThreads {
public:
    static LiveClientThreads& Instance()
    {
        static LiveClientThreads live;
        return live;
    }
    ~LiveClientThreads()
    {
        std::unique_lock lock(m_lock);
        m_ended.wait_for(lock, std::chrono::seconds(5), [this] { return m_count == 0; });
    }
    // Held by a thread's function from before the thread exists until it returns.
    struct Token {
        Token() { Instance().Add(1); }
        Token(Token&& other) noexcept : m_held(std::exchange(other.m_held, false)) {}
        Token(const Token&) = delete;
        Token& operator=(const Token&) = delete;
        Token& operator=(Token&&) = delete;
        ~Token()
        {
            if (m_held)
                Instance().Add(-1);
        }

    private:
        bool m_held = true;
    };

private:
    void Add(int delta)
    {
        std::lock_guard lock(m_lock);
        m_count += delta;
        if (m_count == 0)
            m_ended.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_ended;
    int m_count = 0;
};

// Pseudo-socket control codes this object sends.
constexpr uint32_t kControlDirectionChanged = 49;
// The end of a session, and the direction-change report, to the service (class 2).
constexpr uint8_t kIpcTypeEndOfSession = 4;
constexpr uint8_t kIpcTypeDirectionChange = 9;
constexpr uint8_t kIpcParamEndReason = 6;
constexpr uint8_t kIpcParamDirectionState = 2;
constexpr uint32_t kDirectionStateClientStopped = 3;
constexpr uint32_t kDestinationService = 1;
constexpr uint32_t kDestinationAll = 4095;
// The participant manager's state once synchronised; how long one wait for it lasts.
constexpr int kSyncStateSynchronised = 2;
constexpr std::chrono::milliseconds kSyncWaitStep{100};

bool ReadBoolSetting(const wchar_t* key)
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings && settings->GetBool(key);
}

// Runs one step of the destructor; a failure is logged and the next step still runs.
template <class Step>
void DestructorStep(const wchar_t* name, Step&& step) noexcept
{
    try {
        step();
    } catch (const std::exception& e) {
        rdhelper::LogException(std::wstring(L"CClient::~CClient ") + name, e);
    } catch (...) {
        RD_LOG(LogLevel::Error, std::wstring(L"CClient::~CClient ") + name + L": unknown exception");
    }
}

// The session's end for its control panel: the panel closes and the control lets the session go.
void ReleaseClientControl(const std::weak_ptr<IControl>& weak)
{
    if (const auto control = std::dynamic_pointer_cast<CClientControl>(weak.lock())) {
        control->DiscardCloseQuestion();
        control->Release();
        control->DropSession();
    }
}

// The partner as the end's messages name it: never an empty name in the sentence, and the
// unknown partner only when the session knows neither the partner's name nor its ID.
std::wstring PartnerNameForMessages(const CConnectParam& params)
{
    constexpr uint32_t kNameOptions = 60;
    return SessionPartnerName(params, kNameOptions);
}

} // namespace clientlifecycle

using namespace clientlifecycle;

std::shared_ptr<CClient> CClient::Create(std::shared_ptr<CConnectParam> params)
{
    std::shared_ptr<CClient> client(new CClient(std::move(params)));
    client->InitSession(client);
    return client;
}

CClient::CClient(std::shared_ptr<CConnectParam> params)
    : CServerClientBaseGUI(std::move(params))
{
    const uint32_t session = GetSessionID();
    m_logLimiter = std::make_unique<rdhelper::LogRepeatLimiter>(
        [session] { return (boost::wformat(L"CClient[%1%]") % session).str(); });
    CreatePartnerInformation();
    m_blackScreenOnDisableInput.Set(ReadBoolSetting(rdshared::UserSettingsKeys::Remote_BlackScreen));
    // The base initialises it with the session; the file transfer window's client runs on it.
    SetDataTransceiverManager(std::make_shared<DataTransceiverManagerGUI_Client>());
}

void CClient::InitSession(std::weak_ptr<CServerClientBaseGUI> self)
{
    CServerClientBaseGUI::InitSession(std::move(self));
}

CClient::~CClient()
{
    DestructorStep(L"control", [this] { ReleaseClientControl(GetControl()); });
    const auto& params = GetConnectParam();
    const auto link = rdshared::InterProcessSharedInstance.Get();
    if (params && link) {
        DestructorStep(L"settings", [] {
            if (const auto settings = rdshared::UserSettingsInstance.Get())
                settings->SetProperty(rdshared::UserSettingsKeys::Is_Not_First_Run_Without_Connection, true, false,
                                      rdhelper::ChangedByLogic);
        });
        const auto socket = GetSocket();
        if (params->GetConnectionMode() == CConnectParam::ModeSessionPlayer) {
            DestructorStep(L"status", [] { rdshared::ShowConnectionStatus(L"IDS_SP_FINISHED", L"", L"", 0); });
        } else if (m_directionChanged.load()) {
            RD_LOG(LogLevel::Info, L"DC: Client stopped on direction change");
            DestructorStep(L"direction change", [&] {
                BCommand report(kIpcTypeDirectionChange, BCommand::ClassSessionControl);
                report.SetParamU32(BCommand::ParamSessionId, socket ? socket->GetSessionID() : GetSessionID());
                report.SetParamU32(kIpcParamDirectionState, kDirectionStateClientStopped);
                link->SendCommand(report, kDestinationService, {}, 0, false);
            });
        } else {
            DestructorStep(L"advertisement", [&] {
                if (const auto ads = CAdHandler::GetInstance()) {
                    const uint32_t elapsed =
                        socket ? uint32_t(rdplatform::MonotonicClock::NowMilliseconds()) - socket->GetStartTime() : 0;
                    ads->OnSessionEnded(int(socket ? elapsed / 1000 : 0), params->ConnectionStartType,
                                        int(params->GetConnectionMode()));
                }
            });
            DestructorStep(L"socket", [&] {
                if (socket && !socket->IsClosed())
                    socket->Close(false);
            });
            DestructorStep(L"status", [&] {
                const std::wstring partner = PartnerNameForMessages(*params);
                if (socket && !rdhelper::IsOrvatineModule())
                    rdshared::ShowConnectionStatus(L"IDS_STATUS_SESSIONCLOSED_EX", partner,
                                                   rdclientbase::FormatElapsedTime(socket->GetStartTime()), 0);
                else
                    rdshared::ShowConnectionStatus(L"IDS_STATUS_SESSIONCLOSED", partner, L"", 0);
            });
            DestructorStep(L"end of session", [&] { ReportEndOfSession(*link); });
            DestructorStep(L"presenter settings", [&] { ClearPresenterSettings(); });
        }
    }
    // The thread holds this object only for a pass of its loop: with the last reference gone it
    // is between passes and ends at once, so joining here cannot wait on anything. When the last
    // reference went on the client thread itself, it ends on its own.
    if (m_thread && m_thread->joinable()) {
        if (m_thread->get_id() == std::this_thread::get_id())
            m_thread->detach();
        else
            m_thread->join();
    }
}

void CClient::HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties)
{
    if (properties && rdshared::EventSessionId(*properties) == GetSessionID()) {
        if (type == rdshared::EVENT_MEETING_PARTICIPANT_MANAGER_SYNCHRONIZED)
            m_participantSyncEvent.Set(rdhelper::CEvent::Signalled, true);
        if (type == rdshared::EVENT_MEETING_PARTICIPANT_MANAGER_SYNCHRONIZED ||
            type == rdshared::EVENT_SERVER_INFO_RECEIVED)
            CMainThreadCall::RunOrPost([weak = weak_from_this()] {
                if (const auto self = weak.lock())
                    self->OnSessionSynchronized();
            });
    }
    CServerClientBaseGUI::HandleEvent(type, properties);
}

void CClient::OnSessionSynchronized()
{
    // The meeting's window and its widgets come with the window's own work; a meeting without
    // a screen yet gets its remote desktop here.
    const auto& params = GetConnectParam();
    if (GetConnectionMode() != CConnectParam::ModeMeeting || !params || !params->ParticipantManager ||
        params->ParticipantManager->GetSyncState() != kSyncStateSynchronised)
        return;
    EnsureRemoteDesktop(CConnectParam::ModeMeeting);
    // Once, when the presenter's first Info has come: the meeting's control window with its
    // session widgets (the session list, the chat and the others its settings open).
    if (!m_firstInfoReceived.load())
        return;
    int notShown = 0;
    if (!m_clientControlShown.compare_exchange_strong(notShown, 1))
        return;
    if (!GetControl().lock())
        SetControl(ClientControlPanel::Create(shared_from_this()));
    if (const auto control = std::dynamic_pointer_cast<CClientControl>(GetControl().lock())) {
        control->CreateSessionWidgets();
        // The meeting's side panel is the joiner's window until a presenter's screen comes.
        control->Activate();
        if (!control->IsVisible())
            control->ShowControl();
    }
}

uint32_t CClient::GetConnectionMode() const
{
    const auto& params = GetConnectParam();
    return params ? params->GetConnectionMode() : 0;
}

void CClient::SetDisplayState(int32_t state)
{
    std::lock_guard lock(m_lock);
    m_displayState = state;
}

int32_t CClient::GetDisplayState() const
{
    std::lock_guard lock(m_lock);
    return m_displayState;
}

void CClient::SetRemoteDisplayActive(bool active)
{
    std::lock_guard lock(m_lock);
    m_remoteDisplayActive = active;
}

bool CClient::IsRemoteDisplayActive() const
{
    std::lock_guard lock(m_lock);
    return m_remoteDisplayActive;
}

bool CClient::IsDisplayMode() const
{
    const uint32_t mode = GetConnectionMode();
    return mode == CConnectParam::ModeRemoteControl || mode == CConnectParam::ModeMeeting ||
           mode == CConnectParam::ModeRemoteSupport;
}

void CClient::Init()
{
    const uint32_t mode = GetConnectionMode();
    // The session that runs from here has none of an earlier run's state.
    m_stopEvent.Reset();
    m_directionChanged = false;
    m_pendingDirectionChange = false;
    m_endMeetingOnStop = false;
    m_restoreWaitAnnounced = false;
    m_partnerParticipant.store(0);
    {
        std::lock_guard lock(m_lock);
        m_featureGrants = {true, true, true, true, true};
    }
    {
        std::lock_guard lock(m_accessLock);
        m_viewDesktopConfirmationShown = false;
        m_accessPending = {};
        m_printOnRemotePrinterAsked = m_printOnMyPrinterAsked = false;
        m_fileTransferGranted = m_disableInputGranted = m_vpnGranted = m_permissionSent = false;
    }
    bool remoteCursor = ReadBoolSetting(rdshared::UserSettingsKeys::Remote_RemoteCursor);
    if (mode == CConnectParam::ModeSessionPlayer || mode == CConnectParam::ModeMeeting) {
        m_inputAllowed = false;
        remoteCursor = true;
    }
    m_remoteCursorShown.Set(remoteCursor);
    InitInfoExchange();
    MakeSessionWatchers(mode);
    MakeRemoteAudioReceiver();
    RD_LOG(LogLevel::Verbose, boost::wformat(L"CClient: session %1% initialised (mode %2%)") % GetSessionID() % mode);
}

void CClient::SetAccessControl(const rdclientbase::RCAccessControl& accessControl)
{
    std::lock_guard lock(m_accessLock);
    m_accessControl = accessControl;
}

rdclientbase::RCAccessControl CClient::GetAccessControl()
{
    std::lock_guard lock(m_accessLock);
    return m_effectiveAccessControl;
}

void CClient::SetResumed(bool resumed) { m_resumed = resumed; }

void CClient::AttachSocket(std::shared_ptr<CPseudoSocket> socket, bool resumed)
{
    m_resumed = resumed;
    if (!socket)
        return;
    SetSocket(socket);
    if (const auto& information = GetPartnerInformation())
        information->SetSocket(socket);
    {
        // This side records nothing: it only answers a recording partner's question.
        std::lock_guard lock(m_lock);
        m_consent = RecordingConsent::Create(socket, GetConnectParam());
    }
    socket->SetEnabled(true);
    if (!resumed)
        socket->SetStartTime(uint32_t(rdplatform::MonotonicClock::NowMilliseconds()));
}

void CClient::StartThread()
{
    std::lock_guard lock(m_threadStartMutex);
    // One object runs one thread: a session made again for its ID gets a fresh object.
    if (m_threadStarted.exchange(true)) {
        RD_LOG(LogLevel::Warning, boost::wformat(L"CClient: session %1% thread already started") % GetSessionID());
        return;
    }
    m_thread = std::make_shared<std::thread>([weak = weak_from_this(), live = LiveClientThreads::Token()] {
        if (const auto self = weak.lock())
            self->ThreadMain();
        CClient::RunLoop(weak);
    });
}

void CClient::ThreadMain()
{
    {
        // StartThread has stored the handle once this lock is free.
        std::lock_guard lock(m_threadStartMutex);
        m_threadId = std::this_thread::get_id();
    }
    rdhelper::SetThreadName(L"Client");
    RD_LOG(LogLevel::Info, L"ClientThread started");
    RD_LOG(LogLevel::Verbose, boost::wformat(L"Thread: %1%") % L"Client");
    WaitForParticipantManagerSync();
    const auto socket = GetSocket();
    if (socket && !m_resumed.load()) {
        BCommand upAndRunning(kTypeUpAndRunning, BCommand::ClassSession);
        upAndRunning.SetParamU32(kParamUpAndRunning, 2);
        socket->Send(upAndRunning, CPseudoSocket::SendClassSession, CPseudoSocket::DestinationService, {}, 0);
        SendInfo();
    }
}

void CClient::RunLoop(const std::weak_ptr<CClient>& weak)
{
    // Each pass holds the session only while it runs, so that the last reference can go between
    // two passes (the pass that sees the session gone ends the thread).
    for (;;) {
        const auto self = weak.lock();
        if (!self)
            return;
        if (!self->RunPass()) {
            self->EndThread();
            return;
        }
    }
}

bool CClient::RunPass()
{
    const auto socket = GetSocket();
    if (!socket || m_directionChanged.load())
        return false;
    if (socket->IsClosed() || m_stopEvent.Get() == rdhelper::CEvent::Signalled)
        return false;
    bool wait = true;
    if (GetConnectionMode() != CConnectParam::ModeSessionPlayer) {
        std::shared_ptr<BCommand> command;
        const int result = socket->Receive(command, false);
        if (result == rdshared::CGeneralSocket::Received && command) {
            wait = false;
            if (command->GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassSession) {
                if (command->GetType() == kTypeEnd)
                    return false;
                Received_RDCommand(command);
            }
        } else if (result != rdshared::CGeneralSocket::NothingYet) {
            return false;
        }
    }
    // The session player reads nothing from the socket; it is paced like an idle pass.
    if (wait) {
        ++m_idlePasses;
        if (m_stopEvent.Wait(std::chrono::microseconds(kIdleWaitMicroseconds)) == rdhelper::CEvent::Signalled)
            return false;
        m_stopEvent.ClearIf(rdhelper::CEvent::TimedOut);
    }
    SendPendingMouseMoves(GetEffectiveMouseMoveInterval());
    return true;
}

void CClient::EndThread()
{
    const auto socket = GetSocket();
    if (socket && m_directionChanged.load())
        socket->SendControl(kControlDirectionChanged, 1);
    FinishSession();
    {
        // The reference Stop handed over goes; the loop's own one still holds the session.
        std::lock_guard lock(m_lock);
        m_threadEnded = true;
        m_stopKeepAlive.reset();
    }
    m_threadEndedEvent.Set(rdhelper::CEvent::Signalled, true);
    RD_LOG(LogLevel::Info, boost::wformat(L"ClientThread of session %1% ended") % GetSessionID());
}

bool CClient::IsClientThread() const
{
    std::lock_guard lock(m_threadStartMutex);
    return m_threadId == std::this_thread::get_id();
}

void CClient::WaitForParticipantManagerSync()
{
    const auto& params = GetConnectParam();
    // Meetings synchronise their participants before the partner's commands mean anything.
    const auto manager = params ? params->ParticipantManager : nullptr;
    if (!manager || params->GetConnectionMode() != CConnectParam::ModeMeeting ||
        manager->GetSyncState() == kSyncStateSynchronised)
        return;
    RD_LOG(LogLevel::Info, L"ClientThread: Waiting for ParticipantManager synchronization");
    StartActivity(L"Synchronizing Participants", L"IDS_ACTIVITY_PARTICIPANTMANAGER", 2000);
    for (;;) {
        if (m_participantSyncEvent.Wait(std::chrono::duration_cast<std::chrono::microseconds>(kSyncWaitStep)) !=
            rdhelper::CEvent::TimedOut)
            break;
        m_participantSyncEvent.ClearIf(rdhelper::CEvent::TimedOut);
        // The state itself, should its event have named another session or come before this one
        // listened.
        if (manager->GetSyncState() == kSyncStateSynchronised)
            break;
        const auto socket = GetSocket();
        if (!socket || socket->IsClosed() || m_stopEvent.Get() == rdhelper::CEvent::Signalled)
            break;
    }
    FinishActivity(L"Synchronizing Participants");
}

bool CClient::IsRunning() const
{
    return m_threadStarted.load() && m_finished.load() == 0 && m_stopEvent.Get() != rdhelper::CEvent::Signalled &&
           m_threadEndedEvent.Get() != rdhelper::CEvent::Signalled;
}

void CClient::Stop(bool endMeeting)
{
    const auto keep = shared_from_this();
    if (endMeeting)
        m_endMeetingOnStop = true;
    if (m_endReason.load() == kEndReasonIdleTimeout) {
        RD_LOG(LogLevel::Info, L"CClient::Stop: Inactive session has timed out");
        ShowTimeoutNotification();
        DropRestoreWait();
    }
    std::unique_lock stopLock(m_stopMutex, std::try_to_lock);
    if (!stopLock.owns_lock())
        return;
    // The thread is never joined here: the caller may be the main or the I/O thread, on which
    // the client thread may be waiting. The stop event ends its loop at the next pass and the
    // thread finishes the session; it holds the session until then, whoever lets go of it. The
    // check that it still runs and the hand-over are one step under the lock its end takes.
    bool threadLeft = !m_threadStarted.load() || IsClientThread();
    if (!threadLeft) {
        std::lock_guard lock(m_lock);
        threadLeft = m_threadEnded;
        if (!threadLeft)
            m_stopKeepAlive = keep;
    }
    m_stopEvent.Set(rdhelper::CEvent::Signalled, true);
    if (threadLeft)
        FinishSession();
}

void CClient::StopForDirectionChange()
{
    m_directionChanged = true;
    Stop();
}

void CClient::SetEndReason(uint32_t reason) { m_endReason = reason; }

void CClient::CloseConnection(bool endMeeting)
{
    m_contentMode = 1;
    const auto socket = GetSocket();
    if (socket && !socket->IsClosed() && !m_directionChanged.load()) {
        if (GetConnectionMode() != CConnectParam::ModeRemoteSupport)
            SendRemoveParticipant(endMeeting, rdhelper::ParticipantIdentifier());
        socket->Close(false);
        RD_LOG(LogLevel::Info, L"Connection closed by user");
        DropRestoreWait();
    }
    // A running thread sees the closed socket and finishes the session itself.
    if (!m_threadStarted.load())
        FinishSession();
}

void CClient::WaitForThreadEnd()
{
    if (!m_threadStarted.load())
        return;
    m_threadEndedEvent.Wait(rdhelper::CEvent::NoTimeout);
}

bool CClient::IsDirectionChanged() const { return m_directionChanged.load(); }

void CClient::EndAtShutdown()
{
    Stop();
    FinishSession();
    // The client thread may have begun the session's end first; the program's links close after
    // this, so that end must have run by then. Bounded: that thread may be waiting for this one.
    if (!IsClientThread()) {
        std::unique_lock lock(m_finishDoneMutex);
        if (!m_finishDoneChanged.wait_for(lock, kShutdownFinishWait, [this] { return m_finishDone; }))
            RD_LOG(LogLevel::Warning,
                   boost::wformat(L"CClient: session %1% had not finished its end at shutdown") % GetSessionID());
    }
    // The last reference may go on the client thread after the program's link to its network side
    // has closed: the end is reported now, while the link is there (the destructor then does not).
    const auto& params = GetConnectParam();
    if (params && params->GetConnectionMode() != CConnectParam::ModeSessionPlayer && !m_directionChanged.load())
        if (const auto link = rdshared::InterProcessSharedInstance.Get())
            ReportEndOfSession(*link);
}

void CClient::ReportEndOfSession(rdinterprocessbase::InterProcessBase& link)
{
    if (m_endReported.exchange(true))
        return;
    BCommand end(kIpcTypeEndOfSession, BCommand::ClassSessionControl);
    end.SetParamU32(BCommand::ParamSessionId, GetSessionID());
    if (const uint32_t reason = m_endReason.load())
        end.SetParamU32(kIpcParamEndReason, reason);
    link.SendCommand(end, kDestinationAll, {}, 0, false);
}

void CClient::FinishSession()
{
    int expected = 0;
    if (!m_finished.compare_exchange_strong(expected, 1))
        return;
    const auto keep = shared_from_this();
    struct Done {
        CClient& client;
        ~Done()
        {
            {
                std::lock_guard lock(client.m_finishDoneMutex);
                client.m_finishDone = true;
            }
            client.m_finishDoneChanged.notify_all();
        }
    } done{*this};
    RD_LOG(LogLevel::Info, boost::wformat(L"CClient: session %1% finishing") % GetSessionID());
    DropSessionWatchers();
    m_inputAllowed = false;
    bool anyRemoteDesktop = false;
    {
        std::shared_lock lock(m_remoteDesktopsMutex);
        anyRemoteDesktop = !m_remoteDesktops.empty();
    }
    if (anyRemoteDesktop)
        CloseRemoteDesktops();
    else if (!m_directionChanged.load())
        SendRemoveParticipant(m_endMeetingOnStop.load(), rdhelper::ParticipantIdentifier());
    ReleaseClientControl(GetControl());
    CloseAllMessageBoxes();
    CloseFileTransferWindow();
    if (m_directionChanged.load())
        return;
    if (const auto manager = std::dynamic_pointer_cast<SessionManagerClient>(GetSessionManager().lock())) {
        const auto& params = GetConnectParam();
        if (params && !params->HasSessionMarker())
            manager->AddFinishedSession(GetSessionID());
        manager->RemoveClient(keep);
    }
}

void CClient::CloseRemoteDesktops()
{
    RemoteDesktopSet closing;
    {
        std::unique_lock lock(m_remoteDesktopsMutex);
        closing.swap(m_remoteDesktops);
    }
    for (const auto& remoteDesktop : closing)
        CloseRemoteDesktop(remoteDesktop, false);
}

bool CClient::CloseFileTransferWindow()
{
    std::shared_ptr<CFileTransferWindowClient> window;
    {
        std::lock_guard lock(m_lock);
        window.swap(m_fileTransferWindow);
    }
    const bool shown = window && window->IsWindowVisible();
    if (window)
        window->CloseWindow();
    return shown;
}

bool CClient::IsFileTransferWindowShown() const
{
    std::shared_ptr<CFileTransferWindowClient> window;
    {
        std::lock_guard lock(m_lock);
        window = m_fileTransferWindow;
    }
    return window && window->IsWindowVisible();
}

bool CClient::SendCommand(BCommand& command)
{
    NoteSentCommand(command.GetType());
    const auto socket = GetSocket();
    if (!socket)
        return false;
    return socket->Send(command, CPseudoSocket::SendClassSession, CPseudoSocket::DestinationService, {}, 0);
}

void CClient::Received_ConferenceInfo(const std::shared_ptr<BCommand>& command)
{
    RD_LOG_LIMITED(*m_logLimiter, L"CClient: conference information", LogLevel::Info,
                   boost::wformat(L"CClient: session %1% conference information") % GetSessionID());
    std::lock_guard lock(m_lock);
    m_conferenceInfo = command;
}

std::shared_ptr<BCommand> CClient::GetConferenceInfo() const
{
    std::lock_guard lock(m_lock);
    return m_conferenceInfo;
}

void CClient::SetReconnectState(bool reconnecting, const rdhelper::ParticipantIdentifier& participant)
{
    const uint32_t session = GetSessionID();
    const auto& params = GetConnectParam();
    const rdhelper::ParticipantIdentifier partner(session, static_cast<int32_t>(params ? params->PartnerID : 0));
    bool changed = false;
    {
        std::lock_guard lock(m_lock);
        changed = m_reconnecting != reconnecting;
        if (reconnecting) {
            if (changed)
                RD_LOG(LogLevel::Info, boost::wformat(L"CClient: session %1% partner reconnecting") % session);
            m_reconnecting = true;
            if (participant == partner || participant == rdhelper::ParticipantIdentifier())
                m_viewsReconnecting = true;
        } else {
            if (changed)
                RD_LOG(LogLevel::Info, boost::wformat(L"CClient: session %1% partner reconnected") % session);
            m_reconnecting = false;
            m_viewsReconnecting = false;
        }
    }
    if (changed && reconnecting)
        StartActivity(L"Reconnecting", L"IDS_ACTIVITY_RECONNECTING", 5000);
    else if (changed)
        FinishActivity(L"Reconnecting");
}

bool CClient::IsReconnecting() const
{
    std::lock_guard lock(m_lock);
    return m_reconnecting;
}

bool CClient::AreViewsReconnecting() const
{
    std::lock_guard lock(m_lock);
    return m_viewsReconnecting;
}

bool CClient::IsInputAllowed() const { return m_inputAllowed.load(); }

bool CClient::GetFeatureGrant(int index) const
{
    std::lock_guard lock(m_lock);
    return index >= 1 && index <= int(m_featureGrants.size()) ? m_featureGrants[std::size_t(index - 1)] : false;
}

rdhelper::ParticipantIdentifier CClient::GetPartnerParticipant() const
{
    const uint64_t value = m_partnerParticipant.load();
    return rdhelper::ParticipantIdentifier::FromClientAndSession(int32_t(uint32_t(value >> 32)), uint32_t(value));
}

std::shared_ptr<CRemoteDesktop> CClient::GetRemoteDesktop() const
{
    std::shared_lock lock(m_remoteDesktopsMutex);
    return m_remoteDesktops.empty() ? nullptr : *m_remoteDesktops.begin();
}

std::shared_ptr<CRemoteDesktop> CClient::EnsureRemoteDesktop(uint32_t kind)
{
    if (const auto existing = GetRemoteDesktop())
        return existing;
    return CreateRemoteDesktop(0, nullptr, kind, false);
}

} // namespace rdgui
