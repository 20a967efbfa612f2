// The controlling side's login of one outgoing session. Connect starts it on a thread of its own:
// it waits for this side to be online, asks the network side for the connection to the partner,
// answers the partner's greeting, exchanges the information commands, proves the password (by the
// challenge digest and the SRP exchanges the partner asks for), asks for consent when the partner
// records, sends the connection mode and hands the session over to the network side and to its
// session manager. A login that fails ends its session on the network side.
#pragma once

#include "login/CLogin.h"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rdclientbase {
class CGUIStateBeacon;
}

namespace rdhelper {
class CDeadlineTimer;
class LogRepeatLimiter;
} // namespace rdhelper

namespace rdshared {
class IMessageBox;
}

namespace rdgui {

class CInstantSupportInfoWindow;

class CLoginClient : public rdshared::CLogin {
public:
    // Results of the authentication: 0 failed, 1 refused or rejected, 2 authenticated, 3 the
    // partner restarts with raised rights, 4 its user refused that restart, 5 the login ends quietly.
    enum AuthResult : int { AuthFailed = 0, AuthRefused = 1, AuthOk = 2, AuthRestart = 3, AuthRestartDenied = 4,
                            AuthQuiet = 5 };
    // Requests to the network side (IPC class 2): the connection to the partner and its answer,
    // the hand-over, the account report; to the GUI processes (class 1) the GUI-control command.
    static constexpr uint8_t IpcConnect = 2;
    static constexpr uint8_t IpcHandOver = 3;
    static constexpr uint8_t IpcAccountReport = 23;
    static constexpr uint8_t IpcGuiControl = 44;
    static constexpr uint32_t kGuiControlAction = 5;
    // Control codes of the connection announcement, in the order they go out.
    static constexpr uint32_t kControlMode = 32;
    static constexpr uint32_t kControlRouteValue = 36;
    static constexpr uint32_t kControlParentWindow = 37;
    static constexpr uint32_t kControlSpecialPartner = 59;
    static constexpr uint32_t kControlTokenLogin = 91;
    // The connect answer's result word of a connection that was made.
    static constexpr const wchar_t* kConnectSuccess = L"Success";
    static constexpr const wchar_t* kConnectCanceled = L"ConnectFinished IPC canceled";
    static constexpr const wchar_t* kConnectTimeout = L"ConnectFinished IPC timeout";
    // The partner ID that the network side answers for a partner it reached by its address.
    static constexpr uint32_t kLanPartnerId = 77;
    // The time before the whole login starts again once the partner restarts itself, and how long
    // after the partner's restart answer new connect requests are tried.
    static constexpr uint32_t kRestartDelayMilliseconds = 3000;
    static constexpr uint32_t kRestartGiveUpMilliseconds = 30000;
    // Restarts one login goes through at most: a partner that restarts itself more often than a
    // real one does is given up on.
    static constexpr uint32_t kMaxRestarts = 8;
    // The challenges and SRP exchanges one login answers at most.
    static constexpr uint32_t kMaxProofsPerLogin = 64;
    // The waiting room of an instant-support login opens this long after the connection.
    static constexpr std::chrono::milliseconds kWaitingRoomDelay{2000};

    // A new password after the partner rejected one; the key names the retry text to show. Nothing
    // ends the login.
    using PasswordSource = std::function<std::optional<std::wstring>(const std::wstring& retryKey)>;
    // Raised on the login thread once per connect request, before it goes out.
    using ConnectStartedSignal = boost::signals2::signal<void(const std::shared_ptr<rdshared::CConnectParam>&)>;
    // The recording question, asked on the login thread; true when the user allows the recording.
    using RecordingQuestion = std::function<bool()>;

    // The login of one outgoing connection; params carries the partner ID and the connection mode
    // and gets a new random session ID here.
    static std::shared_ptr<CLoginClient> Create(std::weak_ptr<rdshared::ISessionManager> sessionManager,
                                                std::shared_ptr<rdshared::CConnectParam> params,
                                                std::wstring password = {}, PasswordSource retry = {});
    CLoginClient(std::weak_ptr<rdshared::ISessionManager> sessionManager,
                 std::shared_ptr<rdshared::CConnectParam> params, std::wstring password, PasswordSource retry);
    ~CLoginClient() override;

    // Starts the login on its own thread; false (and no thread) without a partner ID. The beacon,
    // which may be empty, goes idle when a meeting login is let in.
    bool Connect(const std::shared_ptr<rdclientbase::CGUIStateBeacon>& beacon);
    // Runs the login on a session that the network side has connected already (the socket of the
    // session ID): no online wait and no connect request. Once.
    void Start();
    // Wakes every wait of the login and joins its thread; no status of its own is shown after
    // it, only what the partner said.
    void Stop() override;
    // A failed controlling login always ends its session.
    bool ShouldTerminateSession() const override { return true; }
    // Waits for the login thread to end (not on that thread).
    void Wait();

    // The connect-started signal; the slot runs on the login thread.
    boost::signals2::connection ConnectConnectStarted(const ConnectStartedSignal::slot_type& slot);
    // Called on the login thread once the login has ended, successful or not; before Connect.
    void SetFinished(std::function<void(const CLoginClient&)> finished) { m_finished = std::move(finished); }
    // Asks the user whether a partner that records the session may do so; without it the
    // interface's message box asks. Before Connect.
    void SetRecordingQuestion(RecordingQuestion question) { m_recordingQuestion = std::move(question); }

    // Wakes the online wait when this side is online (own ID above 0 and logged in).
    void CheckOnline();
    // The partner of a waiting instant-support login has arrived: no waiting room.
    void CancelWaitingRoomTimer();
    // The login has ended: the timer is cancelled and the waiting room, when shown, released.
    void ReleaseWaitingRoom();
    // The network side's answer to the connect request (I/O thread).
    void OnConnectFinished(const std::shared_ptr<rdhelper::BCommand>& answer, uint32_t result,
                           const std::weak_ptr<std::wstring>& resultText);
    // The reason of a failed connect request, reported to the user.
    void DisplayConnectErrorMessage(const std::wstring& reason, const rdshared::CConnectParam& params);

    // Told of each connect answer's result word, on the I/O thread.
    void SetConnectAnswered(std::function<void(const std::wstring& result)> answered);
    // The result word of the last connect answer ("Success" or the reason); empty before one.
    std::wstring GetConnectResult() const;
    bool IsHandedOver() const { return m_handedOver.load(); }

    // The whole login, on the login thread; the beacon may be empty.
    void runClient(const std::shared_ptr<rdclientbase::CGUIStateBeacon>& beacon = {});

    // ---- The conversation with the partner (CLoginClientAuthentication.cpp) ----
    // The status record of this login's password (the password prompt reads and fills it).
    using PasswordStatus = std::shared_ptr<struct PasswordDialogStatus>;
    // The partner's notice text as a box or the log gets it at most.
    static constexpr std::size_t kMaxPartnerTextLength = 1024;

    // The partner's greeting and the answer: a login::GreetingResult.
    int NegotiateVersionClient();
    // The information commands; false when the partner's did not come. A connection mode in the
    // partner's answer other than the one this login asked for ends the login as a protocol error,
    // reported when the authentication starts.
    bool ExchangeInformation();
    // An AuthResult.
    int AuthenticateClient();
    // A command that arrives while an SRP exchange runs: a partner notice is shown and handled.
    bool OnAuthenticationCommand(const rdhelper::BCommand& command);
    // Caches the record for the partner ID when caching is on, the connection did not come from a
    // connection file and its authentication type is 1, 2 or 7.
    void RememberPassword(const PasswordStatus& status);
    // The password the contacts list keeps for the partner's computer; empty when there is none.
    std::wstring GetStoredContactPassword() const;
    // The partner's refusal: its reason's status, log line and further action.
    void ShowAuthenticationRejection(uint32_t reason, std::optional<uint32_t> detail);
    // A notice the partner asks this side to show (type 47).
    void AuthenticateClientShowMessageBox(const std::shared_ptr<rdshared::CPseudoSocket>& socket,
                                          const rdhelper::BCommand& command);
    // Empties the password cache, wiping what nobody else holds (when caching is turned off).
    static void ClearPasswordCache();
    // The record of the current or last authentication; null before it started.
    PasswordStatus GetPasswordStatus() const;
    // The partner's greeting text, cut and without control characters; empty when it sent none.
    std::wstring GetGreetingText() const;
    // Set when a login of the same quick-access group was authenticated: this one then posts no
    // notification of a quick-access refusal.
    void SetQuickAccessNotified();
    bool IsQuickAccessNotified() const;
    // ---- end of the conversation's public part ----

    // What the partner said when it refused: the reason (parameter 4) and its detail (parameter 5),
    // 0 when none; the last status text key the login showed.
    uint32_t GetRefusalReason() const;
    uint32_t GetRefusalDetail() const;
    std::wstring GetLastStatus() const;
    // The text of the last notice the partner showed during the login (cut, without control
    // characters), empty when none.
    std::wstring GetPartnerNotice() const;
    // Whether the partner turned the password or this computer down: it asked for the password
    // again, refused the login with a reason, or gave a negative verdict.
    bool RefusedByPartner() const;

    // Tests do not wait the real delay before a restart and between connect attempts after it;
    // the clock the give-up time is read on is the monotonic one.
    void SetRestartSleepForTesting(std::function<void(uint32_t milliseconds)> sleep) { m_sleep = std::move(sleep); }

private:
    // Sleeps before a restart and between two connect attempts; false when stopped meanwhile.
    bool SleepBetweenAttempts(uint32_t milliseconds);
    void StartThread(const std::shared_ptr<rdclientbase::CGUIStateBeacon>& beacon, bool connect);
    // The login's steps before the greeting: false ends the run.
    bool WaitForOnline();
    bool ConnectWithRetries(bool afterRestart);
    // The connect request; true when the answer was "Success".
    bool ConnectToPartner(const std::shared_ptr<std::wstring>& resultText);
    // The result word the answer wrote into one attempt's text, read under the lock it is written under.
    std::wstring ConnectResultOf(const std::shared_ptr<std::wstring>& attempt) const;
    void HandleIdentifierFlags();
    void OnWaitingRoomTimer(bool aborted);
    void SendConnectionAnnouncement();
    bool AskRecordingConsent();
    void AddToConnectionHistory();
    void RaiseEvent1067();
    void SendAccountReport();
    void SendGuiControl();
    void SubscribeSettings();

    // Shows the box on the main thread without blocking it and waits here for the button pressed
    // (an IMessageBox::MessageBoxButton); a stop closes the box and gives NoButton, as does a null box.
    int32_t WaitForBoxAnswer(const std::shared_ptr<rdshared::IMessageBox>& box);
    // The value of the box-answer event once a button was pressed.
    static constexpr int32_t kBoxAnswered = 8;

    // ---- The conversation with the partner (CLoginClientAuthentication.cpp) ----
    // The status record this authentication starts from (steps before the first command).
    PasswordStatus PrepareStatus();
    // An AuthResult for the partner's verdicts, or -1 to go on reading.
    int OnAuthenticate(const rdhelper::BCommand& command, uint32_t& proofs);
    // The digest answer to the partner's challenge; an AuthResult, or -1 to go on reading.
    int AnswerChallenge(const rdhelper::BCommand& challenge);
    // An SRP exchange with the password for the identity: the method's result, 2 only when this
    // side's steps all succeeded.
    int RunSRP(const std::wstring& password, const std::wstring& identity, bool withNotices);
    void NotifyQuickAccessRejected();
    void WipeConnectionPassword();
    static bool IsAccountSignedIn();
    // Whether a partner notice is shown: a few per window of the limiter, the rest only counted.
    bool AdmitNotice();
    // ---- end of the conversation's private part ----

    void SendConnectionMode();
    void SendHandOver();
    // Shows and keeps the status; nothing once the login was stopped.
    void Status(uint32_t kind, const std::wstring& key, const std::wstring& argument = {});
    // The status of the partner's notice or refusal: shown and kept even once the login was stopped.
    void PartnersStatus(uint32_t kind, const std::wstring& key, const std::wstring& argument = {});

    std::wstring m_password;
    PasswordSource m_retry;
    std::function<void(const CLoginClient&)> m_finished;
    RecordingQuestion m_recordingQuestion;
    mutable std::mutex m_lock; // guards the values the test and the interface read
    uint32_t m_refusalReason = 0;
    uint32_t m_refusalDetail = 0;
    std::wstring m_lastStatus;
    std::wstring m_partnerNotice;
    std::wstring m_connectResult;
    std::function<void(uint32_t)> m_sleep;

    ConnectStartedSignal m_connectStarted;
    std::vector<boost::signals2::scoped_connection> m_settingConnections;
    rdhelper::CEvent m_connectFinished{true};
    rdhelper::CEvent m_online{true};
    rdhelper::CEvent m_parked{true};
    rdhelper::CEvent m_boxAnswer{true};
    std::atomic<int32_t> m_boxButton{-1};
    std::function<void(const std::wstring&)> m_connectAnswered;
    // Connect-request state of the run: with a connect request, and the restart time (monotonic
    // milliseconds, 32 bits) of the last elevated restart.
    bool m_withConnectRequest = true;
    uint32_t m_restartTime = 0;
    std::atomic<bool> m_handedOver{false};
    // Under m_lock: the waiting room, which the I/O thread opens and Stop closes.
    std::shared_ptr<rdhelper::CDeadlineTimer> m_waitingRoomTimer;
    std::wstring m_waitingRoomText;
    std::shared_ptr<CInstantSupportInfoWindow> m_waitingRoomWindow;
    bool m_quickAccessNotified = false;

    // ---- The conversation's members ----
    mutable std::mutex m_conversationLock; // guards the greeting text and the status record
    std::wstring m_greetingText;
    PasswordStatus m_passwordStatus;
    // The partner's information named a connection mode other than the one this login asked for.
    bool m_modeProtocolError = false;
    // The login's lines that the partner can repeat at will, the notices' boxes among them, over
    // every authentication of the login (the identifier's SRP exchange takes notices too).
    const std::shared_ptr<rdhelper::LogRepeatLimiter> m_partnerLimiter;
    // ---- end of the conversation's members ----
};

} // namespace rdgui
