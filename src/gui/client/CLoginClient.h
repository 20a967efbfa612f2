// The controlling side's login of one outgoing session: it answers the partner's greeting,
// exchanges the information commands, proves the session password (by the challenge digest and
// the SRP exchanges the partner asks for), sends the connection mode and hands the session over to
// the network side and to its session manager. It runs on a thread of its own; a login that fails
// ends its session on the network side.
#pragma once

#include "session/CLogin.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <chrono>
#include <string>

namespace rdgui {

class CLoginClient : public rdshared::CLogin {
public:
    // Results of the authentication: 0 failed, 1 refused or rejected, 2 authenticated, 3 the
    // partner restarts with raised rights, 4 its user refused that restart, 5 the login ends quietly.
    enum AuthResult : int { AuthFailed = 0, AuthRefused = 1, AuthOk = 2, AuthRestart = 3, AuthRestartDenied = 4,
                            AuthQuiet = 5 };
    // The hand-over to the network side (IPC class 2).
    static constexpr uint8_t IpcHandOver = 3;
    // The time before the whole login starts again once the partner restarts itself.
    static constexpr uint32_t kRestartDelayMilliseconds = 3000;
    // Restarts one login goes through at most: a partner that restarts itself more often than a
    // real one does is given up on.
    static constexpr uint32_t kMaxRestarts = 8;
    // The challenges and SRP exchanges one login answers at most.
    static constexpr uint32_t kMaxProofsPerLogin = 64;

    // A new password after the partner rejected one; the key names the retry text to show. Nothing
    // ends the login.
    using PasswordSource = std::function<std::optional<std::wstring>(const std::wstring& retryKey)>;

    // params carries the session ID and the connection mode; the socket is the session's.
    static std::shared_ptr<CLoginClient> Create(std::weak_ptr<rdshared::ISessionManager> sessionManager,
                                                std::shared_ptr<rdshared::CConnectParam> params,
                                                std::wstring password, PasswordSource retry = {});
    CLoginClient(std::weak_ptr<rdshared::ISessionManager> sessionManager,
                 std::shared_ptr<rdshared::CConnectParam> params, std::wstring password, PasswordSource retry);
    ~CLoginClient() override;

    // Called on the login thread once the login has ended, successful or not; before Start.
    void SetFinished(std::function<void(const CLoginClient&)> finished) { m_finished = std::move(finished); }
    // Starts the login thread; once.
    void Start();
    void Stop() override;
    // A failed controlling login always ends its session.
    bool ShouldTerminateSession() const override { return true; }
    // Waits for the login thread to end (not on that thread).
    void Wait();

    // The whole login, on the login thread.
    void runClient();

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
    void SetQuickAccessNotified() { m_quickAccessNotified = true; }
    bool IsQuickAccessNotified() const { return m_quickAccessNotified; }
    // ---- end of the conversation's public part ----

    // What the partner said when it refused: the reason (parameter 4) and its detail (parameter 5),
    // 0 when none; the last status text key the login showed.
    uint32_t GetRefusalReason() const;
    uint32_t GetRefusalDetail() const;
    std::wstring GetLastStatus() const;

    // Tests do not wait the real delay before a restart.
    void SetRestartDelayForTesting(std::chrono::milliseconds delay) { m_restartDelay = delay; }

private:
    // False when the login was stopped during the wait.
    bool WaitBeforeRestart() const;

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
    // ---- end of the conversation's private part ----

    void SendConnectionMode();
    void SendHandOver();
    void Status(uint32_t kind, const std::wstring& key, const std::wstring& argument = {});

    std::wstring m_password;
    PasswordSource m_retry;
    std::function<void(const CLoginClient&)> m_finished;
    std::string m_partnerGreetingExtra;
    mutable std::mutex m_lock; // guards the values the test and the interface read
    uint32_t m_refusalReason = 0;
    uint32_t m_refusalDetail = 0;
    std::wstring m_lastStatus;
    std::chrono::milliseconds m_restartDelay{kRestartDelayMilliseconds};

    // ---- The conversation's members ----
    mutable std::mutex m_conversationLock; // guards the greeting text and the status record
    std::wstring m_greetingText;
    PasswordStatus m_passwordStatus;
    // The connection mode that this login asked for; the partner's information names no other.
    uint32_t m_requestedMode = 0;
    bool m_modeProtocolError = false;
    std::atomic<bool> m_quickAccessNotified{false};
    // ---- end of the conversation's members ----
};

} // namespace rdgui
