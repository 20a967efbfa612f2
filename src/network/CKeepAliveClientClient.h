// The network side's one keep-alive client: it keeps this computer's keep-alive channel to a
// router open. Every attempt starts with the network watchdog's check of the way to the servers
// (which also finds the proxy), then logs in to the master through the network side's login
// client, or registers the machine first; a lost channel is re-opened to one of the alternative
// routers of the last login answer without asking the master, until that list is used up or a
// new login is forced. An HTTPFast tunnel that proves unusable makes the next connections plain
// HTTP. Other threads reconnect it, delay a reconnect, and wait for its stop; it also keeps the
// router clock that follows the channel.
#pragma once

#include "network/CNetWatchdog.h"
#include "network/IKeepAliveProxyClient.h"
#include "network/MasterLoginClient.h"
#include "transport/CKeepAliveClient.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rdhelper {
class CDeadlineTimer;
class CEvent;
} // namespace rdhelper

namespace rdnetwork {

class RDRouterClock;

class CKeepAliveClientClient : public Rondelmark_ClientFunctions::CKeepAliveClient,
                               public IKeepAliveProxyClient,
                               public IWatchdogKeepAliveClient {
public:
    using Proxy = std::optional<rdhelper::ProxyOptions>;
    using RemoteSession = rdasiolib::RemoteSession;

    // How long WaitUntilStopped waits for the stop at most: far longer than any completion
    // (a master request ends after 5 seconds, a connect after its own time-out), so only a
    // completion that never comes runs into it.
    static constexpr std::chrono::seconds kStopWaitLimit{30};

    // What a client reaches of the rest of the network side; each member left empty takes the
    // program's own.
    struct Environment {
        // A started watchdog. The program's: the platform watchdog over the machine settings,
        // which starts and stops the process-wide keep-alive client.
        std::function<std::shared_ptr<CNetWatchdog>()> makeWatchdog;
        // A master-login run with the proxy; its completion is called once.
        std::function<void(MasterLoginClient::Completion, const Proxy&)> startMasterLogin;
        std::chrono::milliseconds stopWaitLimit = kStopWaitLimit;
    };

    // Use CreateInstance; public for std::make_shared.
    CKeepAliveClientClient();
    explicit CKeepAliveClientClient(Environment environment);
    ~CKeepAliveClientClient() override;

    // Makes the client and puts it into the process-wide keep-alive client pointers; the one they
    // held before is released afterwards.
    static std::shared_ptr<CKeepAliveClientClient> CreateInstance();
    static std::shared_ptr<CKeepAliveClientClient> CreateInstance(Environment environment);

    // Any thread; the work is posted onto the strand. While the channel runs it is closed, and the
    // reconnect after the usual wait logs in to the master when forced (now or earlier).
    void Reconnect(bool forceNewMasterLogin) override;
    // The same after the wait, which replaces a wait still pending; a new attempt cancels it.
    void WaitAndReconnect(int waitMs, bool forceNewMasterLogin) override;
    // On the I/O worker: the proxy of the keep-alive connection and the master requests from now on.
    void SetProxy(const Proxy& proxy) override;
    std::shared_ptr<RDRouterClock> GetRouterClock() const { return m_RouterClock; }
    // Stops the router clock and blocks until the stop posted before has completed, at most for
    // the environment's limit (logged then); the next connection logs in to the master again.
    // Never on the strand, whose handlers are the ones that end the wait. False after the limit.
    bool WaitUntilStopped();

    // The watchdog's way in: the keep-alive session's entry points.
    void PostStart() override { KeepAliveSession::PostStart(); }
    void PostStop() override { KeepAliveSession::PostStop(); }

    // On the strand. Start does nothing while LanOnly is set or the network side is not online,
    // and while an attempt runs or the channel is up. A Stop in Idle or while waiting to reconnect
    // completes at once; otherwise with the completion that arrives next.
    void Start() override;
    void Stop() override;
    // Drops a delayed reconnect and has the watchdog check the way to the servers.
    void BeginConnect() override;
    void HandleLoginUserAnswer(const LoginUserResponse& response) override;
    void HandleRegisterUserAnswer(const RegisterUserResponse& response) override;

protected:
    void HandleKeepAliveInitialized() override;
    void HandleKeepAliveEnded() override;
    void HandleConnectFailure() override;
    // The channel as the keep-alive channel's command handler makes it.
    std::shared_ptr<RemoteSession> CreateKeepAliveConnection(const std::string& address, uint16_t port,
                                                             SessionHandler connectSuccess, SessionHandler ended,
                                                             SessionHandler failure, SessionHandler reconnect,
                                                             SessionHandler channelInitialized) override;
    void OnClientIDChanged() override;
    void OnNoClientIC() override;
    ConnectionProtocol GetConnectionProtocol() override;

private:
    void ReconnectInternal(bool force);
    void WaitAndReconnectInternal(int waitMs, bool force);
    void HandleReconnectTimer(const boost::system::error_code& error, bool force);
    void CancelReconnectTimer();
    // The watchdog's result.
    void HandlePing(bool success, const Proxy& proxy);
    void ConnectToAlternativeServer();
    // A stop in progress is complete: Idle, and every waiter wakes.
    void CompleteStop();
    // True in Stopped, after completing the stop.
    bool CompletedStop();
    std::shared_ptr<CKeepAliveClientClient> Self();

    const Environment m_Environment;
    std::shared_ptr<RDRouterClock> m_RouterClock;
    std::unique_ptr<rdhelper::CDeadlineTimer> m_ReconnectTimer;
    // Tells a completion of a replaced or cancelled wait that was already queued from the current.
    uint64_t m_ReconnectGeneration = 0;
    std::unique_ptr<rdhelper::CEvent> m_Stopped;
    std::shared_ptr<CNetWatchdog> m_Watchdog;
    // Touched on the strand only.
    std::vector<std::wstring> m_AlternativeServers;
    // Set by WaitUntilStopped on its own thread as well.
    std::atomic<bool> m_ForceNewMasterLogin{true};
};

} // namespace rdnetwork
