// The login of one session connection: it owns the session's pseudo socket, connection parameters
// and current authentication method until the session is handed over, and runs on a thread of its
// own. The logins of both sides derive from it; a failed or stopped login ends its session.
#pragma once

#include "core/CEvent.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace rdhelper {
class BCommand;
class CThread;
} // namespace rdhelper

namespace rdauthentication {
class IAuthenticationMethod;
}

namespace rdshared {

class CConnectParam;
class CPseudoSocket;
class ISessionManager;

class CLogin {
public:
    // Consumes a command that arrives while a method runs; false leaves it unexpected.
    using UnexpectedCommandHandler = std::function<bool(const rdhelper::BCommand&)>;

    explicit CLogin(std::weak_ptr<ISessionManager> sessionManager);
    virtual ~CLogin();
    CLogin(const CLogin&) = delete;
    CLogin& operator=(const CLogin&) = delete;

    // Wakes every wait on the login event and joins the login thread (not from that thread).
    virtual void Stop();
    virtual bool ShouldTerminateSession() const;

    // Ends the session of a login that did not succeed: terminate command unless it is a meeting,
    // then the socket is closed so that a blocked read wakes before the join.
    void CloseAfterFailure();
    // The network side ended the session: the login ends as CloseAfterFailure ends it, but what
    // the partner said before the end is still read and shown, unless another stop came first.
    void CloseAfterSessionEnd();
    // The session's end was the login's first stop.
    bool StoppedBySessionEnd() const { return m_stoppedBySessionEnd.load(); }
    // Tells the network side to end the session (the terminate command); nothing for ID 0 or
    // without an IPC link.
    static void SendTerminate(uint32_t sessionId);

    // Each read from the partner then waits at most this long, and one that runs out fails as a
    // closed socket does; by default a read waits until a command comes or the socket closes. Set
    // before the login thread starts.
    void SetReadLimit(std::chrono::milliseconds limit) { m_readLimit = limit; }

    std::shared_ptr<CConnectParam> GetConnectParam() const { return m_connectParam; }
    // 0 while the login has no connection parameters.
    uint32_t GetSessionId() const;
    std::shared_ptr<CPseudoSocket> GetSocket() const { return m_socket; }

    // Set by the creator right after the login went into its shared pointer.
    void SetSelf(const std::weak_ptr<CLogin>& self) { m_self = self; }
    const std::weak_ptr<CLogin>& GetSelf() const { return m_self; }

    // The thread body: runs `body`, ends the session unless it succeeded, leaves the registry.
    void run(const std::function<void()>& body);
    // Whether the thread body has ended: a login that ends before its creator adds it to the
    // registry (a joiner let in at once) must not be added after it has left.
    bool HasEnded() const { return m_ended.load(); }

    // Installs a method (deleting the previous one); RunAuthenticationMethod runs it to its end.
    void SetAuthenticationMethod(std::unique_ptr<rdauthentication::IAuthenticationMethod> method);
    bool HasAuthenticationMethod() const { return static_cast<bool>(m_authenticationMethod); }
    int RunAuthenticationMethod(const UnexpectedCommandHandler& unexpected);

    // The incoming side's greeting: sends its own, reads the partner's. A login::GreetingResult.
    int NegotiateVersionServer();
    // The part of the information command that both sides send.
    std::shared_ptr<rdhelper::BCommand> MakeInfoCommand() const;

    // The status-text command to the GUI processes; nothing without an IPC link.
    void SendStatusText(uint32_t kind, const std::wstring& key, const std::wstring& first = {},
                        const std::wstring& second = {}) const;
    void SendStatusProgress(const std::wstring& key, const std::wstring& a = {}, const std::wstring& b = {}) const
    {
        SendStatusText(0, key, a, b);
    }
    void SendStatusNotice(const std::wstring& key, const std::wstring& a = {}, const std::wstring& b = {}) const
    {
        SendStatusText(1, key, a, b);
    }
    void SendStatusFailure(const std::wstring& key, const std::wstring& a = {}, const std::wstring& b = {}) const
    {
        SendStatusText(2, key, a, b);
    }
    void SendStatusConnectionError(const std::wstring& key, const std::wstring& a = {},
                                   const std::wstring& b = {}) const
    {
        SendStatusText(3, key, a, b);
    }

    bool IsStopped() const { return m_stopped.load(); }
    bool Succeeded() const { return m_success; }

protected:
    // A login command to the partner (class 4, send class 136).
    bool SendToPartner(rdhelper::BCommand& command, uint32_t sendClass = 136);
    // The next command from the partner; null when the socket is closed.
    std::shared_ptr<rdhelper::BCommand> ReadFromPartner();
    // Sets the stop flag once; true for the call that set it.
    bool MarkStopped() { return !m_stopped.exchange(true); }
    // A refusal or a negative verdict went to the partner: a failed login's session then ends once
    // the partner has closed it, or after kToldPartnerGrace, so that the end does not overtake the
    // words on their way.
    void ToldPartnerWhy() { m_toldPartnerWhy = true; }
    static constexpr std::chrono::milliseconds kToldPartnerGrace{2000};

    std::weak_ptr<CLogin> m_self;
    std::weak_ptr<ISessionManager> m_sessionManager;
    std::mutex m_threadLock; // guards m_thread only: Stop may run on two threads at once
    std::shared_ptr<rdhelper::CThread> m_thread;
    std::shared_ptr<CPseudoSocket> m_socket;
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_ended{false};
    // The registry and the login's own end may both end a failed login: one terminate is enough.
    std::atomic<bool> m_closedAfterFailure{false};
    std::atomic<bool> m_toldPartnerWhy{false};
    std::atomic<bool> m_stoppedBySessionEnd{false};
    std::atomic<std::thread::id> m_runThread{};
    // Written on the login thread, read by whoever waits for the login's end.
    std::atomic<bool> m_success{false};
    std::shared_ptr<CConnectParam> m_connectParam;
    rdhelper::CEvent m_event{true};
    std::unique_ptr<rdauthentication::IAuthenticationMethod> m_authenticationMethod;
    std::optional<std::chrono::milliseconds> m_readLimit;
};

} // namespace rdshared
