// The keep-alive session that knows about the master server: every time it connects, it first
// logs in to the master with the machine's ID (or registers the machine when it has none yet) and
// acts on the answer: connect to the router the master names, to the master itself, register
// again, repair the machine identification, or wait and try again. When a registration only
// sends it back to the login step ("RENEWIGUID", or a new ID because the master did not know the
// old one), that step waits first, longer on each repeat until a login succeeds, so that a master
// answering so every time is not asked in a tight loop. The network side derives its
// keep-alive client from it, creates the connections and fills the hooks; the rest of the network
// side reaches that one client through GetInstance.
#pragma once

#include "transport/CMasterConnectorAsio.h"
#include "transport/KeepAliveSessionOutgoing.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Rondelmark_ClientFunctions {

class CKeepAliveClient : public rdasiolib::KeepAliveSessionOutgoing {
public:
    using LoginUserResponse = CMasterConnectorAsio::LoginUserResponse;
    using RegisterUserResponse = CMasterConnectorAsio::RegisterUserResponse;
    using ConnectionProtocol = CMasterConnectorAsio::ConnectionProtocol;

    // Where the master sends a client that is to wait for a connection: the router-master port.
    static constexpr uint16_t kMasterKeepAlivePort = 5937;
    // The wait before the login step that a registration sent back to starts at the short retry
    // and doubles on each repeat up to this; a successful login starts it afresh.
    static constexpr std::chrono::seconds kRepeatWaitCeiling{300};

    CKeepAliveClient();
    ~CKeepAliveClient() override;

    // The process-wide client; empty before the network start-up and after its shut-down. Any
    // thread may copy it while the start-up or shut-down replaces it.
    static std::shared_ptr<CKeepAliveClient> GetInstance();
    static void SetInstance(std::shared_ptr<CKeepAliveClient> client);
    static void ResetInstance();

    // The login step, in state Connecting on the strand: a login with the cached ID, or a
    // registration when there is none. The state stays Connecting until the answer.
    void BeginConnect() override;
    // Also drops a pending repeat of the login step.
    void Stop() override;

    // On the strand. Answers outside Connecting are logged and dropped.
    virtual void HandleLoginUserAnswer(const LoginUserResponse& response);
    virtual void HandleRegisterUserAnswer(const RegisterUserResponse& response);

    // Connects to that router now, without a master login.
    void ConnectToKeepAliveServer(const std::string& address, uint16_t port);
    // The router's order to log in again: reconnect after the wait, with a new master login when
    // forced. Nothing here; the network side's client does it.
    virtual void WaitAndReconnect([[maybe_unused]] int waitMs, [[maybe_unused]] bool forceNewMasterLogin) {}
    // Clears a stored attraction GUID (copying it to the backup unless told not to) and the
    // current ID; false when none was stored.
    bool ResetAttractionGUID(bool noBackup);

    const std::optional<rdhelper::ProxyOptions>& GetProxy() const { return m_Proxy; }

protected:
    void SetProxy(std::optional<rdhelper::ProxyOptions> proxy) { m_Proxy = std::move(proxy); }

    // Hooks; empty here. The first runs after every change of the process-wide current ID.
    virtual void OnClientIDChanged() {}
    virtual void OnNoClientIC() {}
    // What the master requests travel over.
    virtual ConnectionProtocol GetConnectionProtocol() = 0;

    // The master requests; the answer comes back once, on the strand, through the handlers
    // above. Replaced only by tests that play the master themselves.
    virtual void RequestLogin(CMasterConnectorAsio::LoginCallback answer);
    virtual void RequestRegister(CMasterConnectorAsio::RegisterCallback answer, uint32_t previousClientID);

    // A registration whose answer reaches HandleRegisterUserAnswer on the strand.
    void Register(uint32_t previousClientID);
    // Keeps this client alive until the answer has run on the strand; the handler is called
    // virtually, so a derived client's override gets it.
    template <class Answer>
    std::function<void(const Answer&)> OnStrand(void (CKeepAliveClient::*handler)(const Answer&));

private:
    void LogIn();
    // WaitingForReconnect, then the login step after the current repeat wait, which doubles.
    void RepeatLoginStepAfterWait();

    // Touched on the strand only, set by the derived class before the start.
    std::optional<rdhelper::ProxyOptions> m_Proxy;
    std::chrono::milliseconds m_RepeatWait;
    // The registration under way was asked for by a login the master answered "UNKNOWN".
    bool m_RegisteringUnknownID = false;
};

} // namespace Rondelmark_ClientFunctions
