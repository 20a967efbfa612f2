/*
 * Carries an outgoing login from the connect request to the finished session, on a thread of its
 * own. Connect starts it with a request to the partner, Start without one; runClient then goes
 * through greeting, information exchange and authentication and hands the socket and parameters to
 * the session manager. Stop may come from another thread: it marks the login stopped first and
 * then sets the events the login thread waits on, so each wait is followed by a look at its result
 * or at IsStopped. Callbacks from settings, timers and message boxes hold the login weakly, and
 * m_lock guards the results that other threads read.
 */
#include "gui/client/CLoginClient.h"

#include "core/BCommand.h"
#include "core/PlatformWrappers.h"
#include "core/RandomInRange.h"
#include "gui/buddy/CConnectionHistoryManager.h"
#include "gui/client/CInstantSupportInfoWindow.h"
#include "gui/client/PasswordDialogStatus.h"
#include "gui/host/SessionManagerServer.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "session/CEventHub.h"
#include "session/CEventProperties.h"
#include "session/CGUIStateBeacon.h"
#include "session/ClientSettingsKeys.h"
#include "session/EventType.h"
#include "session/IMessageBox.h"
#include "session/RCAccessControlSettings.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/IDialogViews.h"
#include "core/CThread.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/ThreadHelpers.h"
#include "gui/shell/LocalizedStrings.h"
#include "ipc/InterProcessBase.h"
#include "core/TextConversion.h"
#include "crypto/HashHandle.h"
#include "login/CAuthenticationSRP.h"
#include "session/CConnectParam.h"
#include "session/ClientTextHelpers.h"
#include "session/CCurrentUserInfo.h"
#include "session/CPseudoSocket.h"
#include "session/HelperFuncs.h"
#include "session/ISessionManager.h"
#include "login/LoginProtocol.h"
#include "login/LoginRegistry.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <algorithm>

#include <boost/asio/error.hpp>
#include <boost/format.hpp>

namespace rdgui {

using rdhelper::BCommand;
namespace LogLevel = rdhelper::LogLevel;
namespace login = rdshared::login;
namespace keys = rdclientbase::ClientSettingsKeys;

namespace {

// Empty text is no number, and only the characters 0 to 9 count: "123 456" fails because of its
// space.
bool AllDigits(const std::wstring& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

std::shared_ptr<rdshared::UserSettings> LoginSettings() { return rdshared::UserSettingsInstance.Get(); }

// This side is online with an own ID and logged in. The ID is tested against 0 only: one above
// 2^31 reads negative from the setting.
bool IsOnline(const rdshared::UserSettings& settings)
{
    return settings.GetInt(keys::kClientIdOfSession) != 0 && settings.GetBool(keys::kIs_Logged_In);
}

} // namespace

std::shared_ptr<CLoginClient> CLoginClient::Create(std::weak_ptr<rdshared::ISessionManager> sessionManager,
                                                   std::shared_ptr<rdshared::CConnectParam> params,
                                                   std::wstring password, PasswordSource retry)
{
    auto created = std::make_shared<CLoginClient>(std::move(sessionManager), std::move(params), std::move(password),
                                                  std::move(retry));
    // The weak self pointer has to be in place before SubscribeSettings, which copies it into its
    // callbacks. It cannot be set in the constructor, where no shared_ptr owns the object yet.
    created->SetSelf(created);
    // A record that names its session already keeps it (a session the network side connected).
    if (created->m_connectParam && created->m_connectParam->SessionID == 0)
        created->m_connectParam->SessionID = rdhelper::RandomInRange(0, 0xFFFFFFFFu);
    created->SubscribeSettings();
    return created;
}

// The log prefix is given as a callback, not as finished text, because Create may assign the
// session number only after this constructor has run.
CLoginClient::CLoginClient(std::weak_ptr<rdshared::ISessionManager> sessionManager,
                           std::shared_ptr<rdshared::CConnectParam> params, std::wstring password,
                           PasswordSource retry)
    : CLogin(std::move(sessionManager)), m_password(std::move(password)), m_retry(std::move(retry)),
      m_partnerLimiter(std::make_shared<rdhelper::LogRepeatLimiter>(
          [this] { return L"LoginClient[" + std::to_wstring(GetSessionId()) + L"]"; }))
{
    m_connectParam = std::move(params);
}

CLoginClient::~CLoginClient()
{
    Stop();
    // The password leaves memory with the login.
    WipePassword(m_password);
}

void CLoginClient::SubscribeSettings()
{
    const auto settings = LoginSettings();
    if (!settings)
        return;
    const std::weak_ptr<CLogin> weak = m_self;
    const auto online = [weak] {
        if (const auto self = std::static_pointer_cast<CLoginClient>(weak.lock()))
            self->CheckOnline();
    };
    m_settingConnections.emplace_back(settings->ConnectChanged(
        keys::kClientIdOfSession, rdhelper::IntChangedSlot([online](const std::wstring&, int32_t) { online(); })));
    m_settingConnections.emplace_back(settings->ConnectChanged(
        keys::kIs_Logged_In, rdhelper::BoolChangedSlot([online](const std::wstring&, bool) { online(); })));
}

// The ID and the logged-in flag change separately and both lead here, so the event is set only
// once the two hold together. With the ID set and the flag still false nothing happens; the flag's
// own change then signals.
void CLoginClient::CheckOnline()
{
    const auto settings = LoginSettings();
    if (settings && IsOnline(*settings))
        m_online.Set(rdhelper::CEvent::Signalled, true);
}

boost::signals2::connection CLoginClient::ConnectConnectStarted(const ConnectStartedSignal::slot_type& slot)
{
    return m_connectStarted.connect(slot);
}

void CLoginClient::SetConnectAnswered(std::function<void(const std::wstring&)> answered)
{
    std::lock_guard lock(m_lock);
    m_connectAnswered = std::move(answered);
}

// False means that there is no partner to connect to and no thread was started. True says only
// that the login is under way; its outcome comes later through the status and the result getters.
bool CLoginClient::Connect(const std::shared_ptr<rdclientbase::CGUIStateBeacon>& beacon)
{
    if (!m_connectParam || m_connectParam->PartnerText.empty())
        return false;
    rdshared::CConnectParam& params = *m_connectParam;
    // Text made up of direction marks alone becomes empty here, hence the second test for
    // emptiness.
    params.PartnerText = rdclientbase::RemoveDirectionMarks(params.PartnerText);
    if (params.PartnerText.empty())
        return false;
    // The first two tests keep std::stoull from throwing: only digits are converted, and ten of
    // them, at most 9999999999, fit into 64 bits. They must stay in front of the conversion.
    if (AllDigits(params.PartnerText) && params.PartnerText.size() <= 10 &&
        std::stoull(params.PartnerText) == rdshared::CConnectParam::kSpecialPartnerID)
        params.SpecialPartner = true;
    m_restartTime = 0;
    using rdclientbase::RCAccessControl;
    switch (params.AccessControl.getType()) {
    case RCAccessControl::Undefined:
        params.AccessControl = rdshared::RCAccessControlSettings::Load(rdshared::RCAccessControlSettings::Client);
        break;
    case RCAccessControl::Custom:
        params.AccessControl = rdshared::RCAccessControlSettings::LoadCustom(rdshared::RCAccessControlSettings::Client);
        break;
    default:
        // Built anew from the type alone, so single rights that the record carried beside a fixed
        // type are not kept.
        params.AccessControl = RCAccessControl(params.AccessControl.getType());
        break;
    }
    Status(1, L"IDS_STATUS_CONNECTTOPARTNER");
    // Set once, before the thread starts: the threads that close a failed login read it unlocked.
    m_socket = rdshared::CPseudoSocket::GetOrCreate(params.SessionID);
    StartThread(beacon, true);
    return true;
}

// For a login whose connection already exists: runClient skips the online wait and the connect
// request and begins after them. A socket set earlier is kept.
void CLoginClient::Start()
{
    if (!m_connectParam)
        return;
    if (!m_socket)
        m_socket = rdshared::CPseudoSocket::GetOrCreate(m_connectParam->SessionID);
    StartThread({}, false);
}

// Starts at most one thread for each login: m_thread is not cleared afterwards, so later calls do
// nothing, even when the first run has ended. m_withConnectRequest is written before the thread
// exists and can be read there without a lock.
void CLoginClient::StartThread(const std::shared_ptr<rdclientbase::CGUIStateBeacon>& beacon, bool connect)
{
    std::lock_guard lock(m_threadLock);
    if (m_thread)
        return;
    m_withConnectRequest = connect;
    m_thread = std::make_shared<rdhelper::CThread>([weak = std::weak_ptr<CLogin>(m_self), beacon] {
        rdhelper::LogThreadPriority(L"LoginClientConnect");
        // The strong pointer keeps the login alive until the run and the m_finished callback are
        // through. If the login is already gone when the thread begins, nothing runs.
        const auto self = std::static_pointer_cast<CLoginClient>(weak.lock());
        if (!self)
            return;
        self->run([weak, beacon] {
            if (const auto login = std::static_pointer_cast<CLoginClient>(weak.lock()))
                login->runClient(beacon);
        });
        // The waiting room lasts as long as the login: a login handed over to its session keeps
        // its client for the session's time, and the room would stay over the partner's screen.
        self->ReleaseWaitingRoom();
        // Called on the login thread once run has returned, after a failure as well as a success,
        // so the receiver has to ask the login how it ended.
        if (self->m_finished)
            self->m_finished(*self);
    });
    m_thread->Start();
}

// Waits on m_parked instead of sleeping, so Stop cuts the pause short; false tells the caller to
// give up. The value is widened before the multiplication: 5000000 ms make 5000000000
// microseconds, more than 32 bits hold.
bool CLoginClient::SleepBetweenAttempts(uint32_t milliseconds)
{
    if (m_sleep)
        m_sleep(milliseconds);
    else
        m_parked.Wait(std::chrono::microseconds(uint64_t(milliseconds) * 1000));
    return !IsStopped();
}

// The mark is set before the events, so a thread they wake already finds IsStopped true. The block
// depends on MarkStopped's result, while the base class's Stop runs on every call.
void CLoginClient::Stop()
{
    if (MarkStopped()) {
        m_parked.Set(rdhelper::CEvent::Signalled, true);
        m_online.Set(rdhelper::CEvent::Stopped, true);
        m_connectFinished.Set(rdhelper::CEvent::Stopped, true);
        m_boxAnswer.Set(rdhelper::CEvent::Stopped, true);
        ReleaseWaitingRoom();
    }
    CLogin::Stop();
}

void CLoginClient::ReleaseWaitingRoom()
{
    // The timer goes first. OnWaitingRoomTimer checks it and stores the window under one hold of
    // m_lock, so afterwards either the window is there to be taken below or the handler finds no
    // timer and makes none.
    CancelWaitingRoomTimer();
    std::shared_ptr<CInstantSupportInfoWindow> window;
    {
        std::lock_guard lock(m_lock);
        window = std::move(m_waitingRoomWindow);
    }
    if (window)
        window->SetCloseCode(1);
    // Releasing it closes the window on the main thread.
    window.reset();
}

void CLoginClient::Wait()
{
    std::shared_ptr<rdhelper::CThread> thread;
    {
        std::lock_guard lock(m_threadLock);
        // Only the pointer is copied under the lock. Joining while holding it would block
        // StartThread for as long as the login lasts.
        thread = m_thread;
    }
    if (thread)
        thread->Join();
}

uint32_t CLoginClient::GetRefusalReason() const
{
    std::lock_guard lock(m_lock);
    return m_refusalReason;
}

uint32_t CLoginClient::GetRefusalDetail() const
{
    std::lock_guard lock(m_lock);
    return m_refusalDetail;
}

std::wstring CLoginClient::GetPartnerNotice() const
{
    std::lock_guard lock(m_lock);
    return m_partnerNotice;
}

std::wstring CLoginClient::GetLastStatus() const
{
    std::lock_guard lock(m_lock);
    return m_lastStatus;
}

// Three signs count as a refusal: a password status that allows a retry, a refusal reason other
// than 0, and the last status key. The key test depends on PartnersStatus recording each key it
// shows, and a later status replaces it.
bool CLoginClient::RefusedByPartner() const
{
    if (const PasswordStatus status = GetPasswordStatus(); status && status->Retry)
        return true;
    std::lock_guard lock(m_lock);
    return m_refusalReason != 0 || m_lastStatus == L"IDS_STATUS_AUTHENTICATIONREJECTED";
}

std::wstring CLoginClient::GetConnectResult() const
{
    std::lock_guard lock(m_lock);
    return m_connectResult;
}

std::wstring CLoginClient::ConnectResultOf(const std::shared_ptr<std::wstring>& attempt) const
{
    // A stop wakes the wait while the answer may still be written on the I/O thread.
    std::lock_guard lock(m_lock);
    return attempt ? *attempt : std::wstring();
}

void CLoginClient::Status(uint32_t kind, const std::wstring& key, const std::wstring& argument)
{
    // A stopped login has been taken off the screen: whatever its thread still reports is dropped.
    if (IsStopped())
        return;
    PartnersStatus(kind, key, argument);
}

void CLoginClient::PartnersStatus(uint32_t kind, const std::wstring& key, const std::wstring& argument)
{
    // The session's end that a refusal brings stops the login, often before this thread showed
    // the refusal it read: what the partner said is shown whenever it comes.
    {
        std::lock_guard lock(m_lock);
        m_lastStatus = key;
    }
    // Sent after the key is stored and the lock released, so a receiver that calls GetLastStatus
    // gets this key and does not block on m_lock.
    SendStatusText(kind, key, argument);
}

// True means that the login may go on, not that this side is online; false means it was stopped.
// Only partners given by number, meetings and requests with identifier flags wait: "12345" does,
// while "office-pc" without flags in another mode passes at once, as do direct LAN connections.
bool CLoginClient::WaitForOnline()
{
    const rdshared::CConnectParam& params = *m_connectParam;
    const uint32_t mode = params.GetConnectionMode();
    const bool applies = AllDigits(params.PartnerText) || mode == rdshared::CConnectParam::ModeMeeting ||
                         params.Outgoing.IdentifierFlags != 0;
    if (!applies || mode == 0 || params.DirectLAN)
        return true;
    for (;;) {
        const auto settings = LoginSettings();
        if (!settings || settings->GetBool(keys::kLanOnly))
            return true;
        if (IsOnline(*settings))
            return true;
        RD_LOG(LogLevel::Info, L"CLoginClient::runClient(): waiting for the network to come online");
        // Waking is only a hint, so the loop reads the settings again. IsStopped is asked besides
        // the result because CheckOnline may set the same event after Stop has.
        if (m_online.Wait(rdhelper::CEvent::NoTimeout) == rdhelper::CEvent::Stopped || IsStopped())
            return false;
    }
}

// The first connection gets one try and reports its failure at once. After a partner's restart
// failures are expected while it comes back, so tries repeat until one succeeds, the login stops
// or the time since m_restartTime runs out.
bool CLoginClient::ConnectWithRetries(bool afterRestart)
{
    if (!afterRestart) {
        const auto result = std::make_shared<std::wstring>();
        if (!ConnectToPartner(result)) {
            // The network side's end report follows a failed answer at once, and the stop it
            // brings can come before this thread has read the answer: a reason the network side
            // gave is shown all the same. Only a stop with no answer of its own ends silently.
            const std::wstring word = ConnectResultOf(result);
            // With an empty word the error is shown only if the login still runs; the same holds
            // for kConnectCanceled. A different word is shown even after a stop.
            const bool answered = !word.empty() && word != kConnectCanceled;
            if (!IsStopped() || answered)
                DisplayConnectErrorMessage(word, *m_connectParam);
            return false;
        }
    } else {
        for (;;) {
            // Each try has a string of its own, so an answer written late for an earlier try is
            // not taken for this one's.
            const auto result = std::make_shared<std::wstring>();
            if (ConnectToPartner(result))
                break;
            if (IsStopped())
                return false;
            const uint32_t now = static_cast<uint32_t>(rdhelper::GetMonotonicMilliseconds());
            // Unsigned subtraction stays right when the 32-bit clock wraps: from 4294967290 to 10
            // it gives 16 ms. The check follows a failed try, so the time spent trying counts too.
            if (now - m_restartTime > kRestartGiveUpMilliseconds) {
                DisplayConnectErrorMessage(ConnectResultOf(result), *m_connectParam);
                return false;
            }
            if (!SleepBetweenAttempts(kRestartDelayMilliseconds))
                return false;
        }
    }
    Status(0, L"IDS_STATUS_SECURITY");
    return true;
}

void CLoginClient::HandleIdentifierFlags()
{
    const int32_t flags = m_connectParam->Outgoing.IdentifierFlags;
    // The room is not opened at once but after kWaitingRoomDelay, so a login that ends sooner
    // shows none. File transfers get no room.
    if ((flags & rdshared::OutgoingConnectionValues::kIdentifierWaitingRoom) != 0 &&
        m_connectParam->GetConnectionMode() != rdshared::CConnectParam::ModeFileTransfer) {
        auto* service = rdhelper::CIOService::GetIOService();
        if (service) {
            auto timer = std::make_shared<rdhelper::CDeadlineTimer>(*service);
            timer->ExpiresAfter(kWaitingRoomDelay);
            {
                // Stored before the wait is armed: OnWaitingRoomTimer takes an empty
                // m_waitingRoomTimer for a cancelled one, and an early expiry would otherwise lose
                // the room.
                std::lock_guard lock(m_lock);
                m_waitingRoomTimer = timer;
            }
            timer->AsyncWait([weak = std::weak_ptr<CLogin>(m_self)](const boost::system::error_code& error) {
                if (const auto self = std::static_pointer_cast<CLoginClient>(weak.lock()))
                    self->OnWaitingRoomTimer(error == boost::asio::error::operation_aborted);
            });
        }
    }
}

void CLoginClient::CancelWaitingRoomTimer()
{
    std::shared_ptr<rdhelper::CDeadlineTimer> timer;
    {
        std::lock_guard lock(m_lock);
        // Emptying the member is part of the cancelling. A handler that is already queued as
        // expired is no longer reached by Cancel and reports no error, but it finds the member
        // empty and returns.
        timer = std::move(m_waitingRoomTimer);
    }
    if (timer)
        timer->Cancel();
}

void CLoginClient::OnWaitingRoomTimer(bool aborted)
{
    if (aborted || IsStopped())
        return;
    std::shared_ptr<CInstantSupportInfoWindow> window;
    {
        std::lock_guard lock(m_lock);
        if (!m_waitingRoomTimer)
            return; // cancelled meanwhile
        window = CInstantSupportInfoWindow::Create({m_waitingRoomText, false});
        m_waitingRoomWindow = window;
    }
    // Shown outside the lock. The local pointer keeps the room alive if ReleaseWaitingRoom takes
    // the member meanwhile, so its destructor hands over the close after Show has handed over the
    // opening.
    window->Show();
}

// Only a press of the allow button gives consent through the box. A missing view registry, a box
// that could not be made and a stop during the question all count as denial.
bool CLoginClient::AskRecordingConsent()
{
    if (m_recordingQuestion)
        return m_recordingQuestion();
    const auto views = IDialogViews::Registered();
    const auto box = views ? views->CreateMessageBox() : nullptr;
    if (!box)
        return false;
    box->SetTitle(GetLocalizedWString(L"IDS_CONFIRMATION"));
    box->SetMessage(GetLocalizedWString(L"IDS_LOGIN_CONFIRM_AUTOSESSIONRECORDING"));
    box->SetDefaultButton(GetLocalizedWString(L"IDS_DENY"), {}, 2);
    box->SetAlternateButton(GetLocalizedWString(L"IDS_ALLOW"), {}, 2);
    // Allow was set as the alternate button above; exchanging the two buttons means changing this
    // comparison too.
    return WaitForBoxAnswer(box) == rdshared::IMessageBox::AlternateButton;
}

int32_t CLoginClient::WaitForBoxAnswer(const std::shared_ptr<rdshared::IMessageBox>& box)
{
    if (!box)
        return rdshared::IMessageBox::NoButton;
    // Reset comes before the stop check. A Stop before the reset loses its signal but is seen by
    // IsStopped; one after it leaves the event set for the wait below. In the other order a stop
    // in between would be wiped out and the wait would not end.
    m_boxAnswer.Reset();
    if (IsStopped())
        return rdshared::IMessageBox::NoButton;
    // The box belongs to the main thread, which a modal loop of its own would hold up.
    CMainThreadCall::RunOrPost([box, weak = std::weak_ptr<CLogin>(m_self)] {
        box->ShowModalAsync([weak](rdshared::IMessageBox::MessageBoxButton button, bool) {
            if (const auto self = std::static_pointer_cast<CLoginClient>(weak.lock())) {
                // The button is stored before the event is set, since the waiting thread reads it
                // as soon as it wakes.
                self->m_boxButton.store(button);
                self->m_boxAnswer.Set(kBoxAnswered, true);
            }
        });
    });
    // Another result than kBoxAnswered means that the login was stopped: the box is closed on the
    // main thread and the question counts as unanswered.
    if (m_boxAnswer.Wait(rdhelper::CEvent::NoTimeout) != kBoxAnswered) {
        CMainThreadCall::RunOrPost([box] { box->Close(); });
        return rdshared::IMessageBox::NoButton;
    }
    return m_boxButton.load();
}

// Adds a partner only once: an entry already present is left as it is, and direct LAN connections
// are not recorded.
void CLoginClient::AddToConnectionHistory()
{
    const rdshared::CConnectParam& params = *m_connectParam;
    const auto history = CConnectionHistoryManager::GetInstance();
    if (!history || params.DirectLAN || history->GetEntry(params.PartnerID))
        return;
    history->RecordConnection(params.PartnerID, int32_t(params.PartnerServerID), params.PartnerMultiUserSupport,
                              params.PartnerPlatform1, params.PartnerName, params.PartnerSecondName,
                              params.PartnerSecondName);
}

void CLoginClient::RaiseEvent1067()
{
    const rdshared::CConnectParam& params = *m_connectParam;
    const auto hub = rdshared::CEventHub::GetInstance();
    if (!hub)
        return;
    auto properties = std::make_shared<rdshared::CEventProperties>();
    properties->SetUInt(1000, params.SessionID);
    properties->SetUInt(1013, params.GetConnectionMode());
    properties->SetUInt(1014, 3);
    properties->SetUInt(1048, params.Outgoing.AuthenticationType);
    hub->RaiseEvent(rdshared::EVENT_OUTGOING_SESSION_AUTHENTICATED, properties);
}

// Each pass of the loop is one full attempt, and only a partner's restart leads to another.
// Returning with m_success unset means failure; on success m_success is set before m_handedOver.
// The parameters are used unchecked because Connect and Start do not start the thread without
// them.
void CLoginClient::runClient(const std::shared_ptr<rdclientbase::CGUIStateBeacon>& beacon)
{
    rdshared::CConnectParam& params = *m_connectParam;
    uint32_t restarts = 0;
    bool afterRestart = false;
    for (;;) {
        if (m_withConnectRequest) {
            if (!afterRestart && !WaitForOnline())
                return;
            if (!ConnectWithRetries(afterRestart))
                return;
            if (params.Outgoing.IdentifierFlags != 0) {
                HandleIdentifierFlags();
                if ((params.Outgoing.IdentifierFlags & rdshared::OutgoingConnectionValues::kIdentifierParked) != 0) {
                    m_success = true;
                    m_handedOver.store(true);
                    // A parked login counts as successful without any greeting or session. Its
                    // thread stays here until Stop signals the event, and the waiting room may
                    // stay open as long, since it is released only by Stop or at the thread's end.
                    m_parked.Wait(rdhelper::CEvent::NoTimeout);
                    return;
                }
            }
            if (IsStopped())
                return;
            SendConnectionAnnouncement();
        }
        // A meeting has no partner this side could log in with yet: the network side has reached
        // the meeting's router, which admits this side by the meeting's password and the
        // organizer's consent. The session is taken here and synchronises with the meeting's
        // registry.
        if (params.MeetingFlag && params.GetConnectionMode() == rdshared::CConnectParam::ModeMeeting) {
            if (beacon)
                beacon->SetState(false);
            m_success = true;
            // The organizer presents first: its desktop process serves the meeting and the
            // interface holds it as an incoming session; a joiner views it as a client.
            const uint32_t sessionId = m_socket ? m_socket->GetSessionID() : params.SessionID.load();
            if (params.PartnerText == rdhelper::MeetingIdentifier::NewMeetingText || params.HostsMeeting) {
                if (const auto server = SessionManagerServer::getInstance())
                    server->HostMeeting(sessionId, params.MeetingID.ToString());
            } else if (const auto manager = m_sessionManager.lock()) {
                manager->CreateSession(m_socket, m_connectParam);
            }
            m_handedOver.store(true);
            return;
        }
        if (params.MeetingFlag) {
            // A meeting connection in any mode but ModeMeeting still logs in to a partner, but
            // first waits for m_event. Any result but Signalled ends the login.
            if (m_event.Wait(rdhelper::CEvent::NoTimeout) != rdhelper::CEvent::Signalled)
                return;
            if (beacon)
                beacon->SetState(false);
        }
        // Has to come first: the version numbers read below decide whether information is
        // exchanged and whether VPN is possible.
        const int greeting = NegotiateVersionClient();
        if (greeting != login::GreetingOk) {
            Status(2, greeting == login::GreetingOld ? L"IDS_STATUS_INCOMPATIBLE" : L"IDS_CONNECT_PROTOCOL_ERROR");
            return;
        }
        const int32_t major = params.PartnerMajorVersion;
        const int32_t minor = params.PartnerMinorVersion;
        if (major >= login::InfoMinimumMajor && !ExchangeInformation()) {
            Status(2, L"IDS_STATUS_AUTHENTICATIONFAILED");
            RD_LOG(LogLevel::Info, L"CLoginClient::runClient(): Read failed");
            return;
        }
        // The minor version matters only for major 3: 3.4 is turned away, while 3.5 and 4.0 go on.
        if (params.GetConnectionMode() == rdshared::CConnectParam::ModeVPN &&
            (major < 3 || (major == 3 && minor < 5))) {
            RD_LOG(LogLevel::Error,
                   boost::wformat(L"Partner has too old Client Version (%1%.%2%) for VPN connection. Aborting") %
                       major % minor);
            Status(2, L"IDS_STATUS_INCOMPATIBLE_VPN");
            return;
        }
        // A partner that refuses ends the session at once, and that end may overtake this thread:
        // the authentication then reads only what the partner said before it and shows why. Any
        // other stop (the user's cancel among them) ends the login here.
        if (IsStopped() && !StoppedBySessionEnd())
            return;
        const int result = AuthenticateClient();
        switch (result) {
        case AuthOk:
            break;
        case AuthRestart:
            // Counted before comparing, so kMaxRestarts restarts are allowed and the next gives
            // up: with a limit of 3, the fourth. The counter lives outside the loop and covers the
            // whole login.
            if (++restarts > kMaxRestarts) {
                RD_LOG(LogLevel::Error,
                       boost::wformat(L"CLoginClient::runClient(): the partner restarted more than %1% times, giving up") %
                           kMaxRestarts);
                Status(2, L"IDS_CONNECT_PROTOCOL_ERROR");
                return;
            }
            Status(1, L"IDS_RESTART_ELEVATED");
            // Taken before the pause, so the pause already counts towards the time limit in
            // ConnectWithRetries.
            m_restartTime = static_cast<uint32_t>(rdhelper::GetMonotonicMilliseconds());
            if (!SleepBetweenAttempts(kRestartDelayMilliseconds))
                return;
            // The next pass skips the online wait and lets the connect request repeat. A login
            // begun by Start has no request and goes back to the greeting.
            afterRestart = true;
            continue;
        case AuthRestartDenied:
            // The partner will not come back elevated: nothing is left to restore.
            if (const auto settings = LoginSettings()) {
                settings->SetProperty(keys::kRestore_Session_Notify_ID, int32_t(0), false, rdhelper::ChangedByLogic);
                settings->SetProperty(keys::kRestore_Session_Do_Notify, int32_t(0), false, rdhelper::ChangedByLogic);
                settings->SetProperty(keys::kRestore_Session_Token, int32_t(0), false, rdhelper::ChangedByLogic);
                settings->SetProperty(keys::kRestore_Session_Token_Time, std::wstring(), false, rdhelper::ChangedByLogic);
            }
            Status(2, L"IDS_UAC_DENIED_AT_RESTART");
            return;
        // Ends without a status of its own and without the terminate event that the cases below
        // raise.
        case AuthQuiet:
            return;
        case AuthFailed:
            Status(2, L"IDS_STATUS_AUTHENTICATIONFAILED");
            if (!IsStopped())
                RD_LOG(LogLevel::Info, L"CLoginClient::runClient(): AuthenticateClient failed");
            [[fallthrough]];
        // A refusal shows no text here but shares the session's end with a failure. Unknown
        // results land here too, so they cannot pass as a login.
        case AuthRefused:
        default:
            if (const auto hub = rdshared::CEventHub::GetInstance()) {
                auto properties = std::make_shared<rdshared::CEventProperties>();
                properties->SetUInt(1000, m_socket ? m_socket->GetSessionID() : 0);
                hub->RaiseEvent(rdshared::EVENT_SESSION_TERMINATE, properties);
            }
            return;
        }
        // Asked before the session is created, so a denial leaves m_success unset and hands
        // nothing over.
        if (params.PartnerInfo.AsksRecordingConsent && !AskRecordingConsent()) {
            RD_LOG(LogLevel::Info,
                   L"LoginClient::run: User denied automatic session recording, session will be terminated");
            return;
        }
        Status(0, L"IDS_STATUS_AUTHENTICATED");
        SendConnectionMode();
        AddToConnectionHistory();
        if (params.GetConnectionMode() == rdshared::CConnectParam::ModeRemoteControl &&
            params.Outgoing.IdentifierFlags == 0)
            RaiseEvent1067();
        m_success = true;
        // With the meeting flag, the hand-over, the account report and the session's creation are
        // left out; the GUI control message goes out in both cases. Everything for the partner is
        // sent before CreateSession receives the socket.
        if (!params.MeetingFlag) {
            SendHandOver();
            SendAccountReport();
        }
        SendGuiControl();
        if (!params.MeetingFlag)
            if (const auto manager = m_sessionManager.lock())
                manager->CreateSession(m_socket, m_connectParam);
        m_handedOver.store(true);
        return;
    }
}

void CLoginClient::SendConnectionMode()
{
    BCommand mode(login::CmdConnectionMode, BCommand::ClassSession);
    mode.SetParamU32(0, m_connectParam->GetConnectionMode());
    SendToPartner(mode);
}

} // namespace rdgui
