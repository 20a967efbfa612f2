// The keep-alive session that connects out to one router: it has a derived class create the
// keep-alive remote session, follows it through connected, identified and ended, sends the queue
// once the router has identified itself, and after a lost or failed connection connects again
// after 3 seconds (24 on request) until stopped. The keep-alive clients derive from it and take
// part in each step through the hooks below.
#pragma once

#include "transport/KeepAliveSession.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rdhelper {
class CDeadlineTimer;
}

namespace rdasiolib {

enum class KeepAliveSessionState : uint32_t {
    Idle = 0,
    Connecting = 1,
    Connected = 2,
    Initialized = 3,
    Running = 4,
    WaitingForReconnect = 5,
    Stopped = 6,
};

class KeepAliveSessionOutgoing : public KeepAliveSession {
public:
    using SessionHandler = std::function<void(const std::shared_ptr<RemoteSession>&)>;

    static constexpr std::chrono::seconds kReconnectWait{3};
    static constexpr std::chrono::seconds kLongReconnectWait{24};

    KeepAliveSessionOutgoing(std::wstring serverAddress, uint16_t serverPort);
    ~KeepAliveSessionOutgoing() override;

    void KeepAliveChannelInitialized(const std::shared_ptr<RemoteSession>& session) override;
    void SendCompleteQueue() override;
    bool IsChannelReady() const override { return GetState() == KeepAliveSessionState::Running; }
    // Whatever the state was.
    void Start() override;
    void Stop() override;

    // Asks for the remote session to the server. Called by BeginConnect here; the keep-alive client
    // logs in to a master first.
    virtual void BeginConnect();
    virtual void Connect();
    // Waits, then connects again; nothing while Idle, already waiting or Stopped.
    void ScheduleReconnect(bool longWait);
    void ScheduleReconnect(std::chrono::milliseconds wait);

    KeepAliveSessionState GetState() const { return m_State.load(); }
    const std::wstring& GetServerAddress() const { return m_ServerAddress; }
    uint16_t GetServerPort() const { return m_ServerPort; }
    // The keep-alive session's client ID, from the time the channel was initialised; else 0.
    uint32_t GetClientID() const { return m_ClientID; }

protected:
    // For the keep-alive client, before it calls Connect.
    void SetServer(std::wstring address, uint16_t port);
    void SetState(KeepAliveSessionState state) { m_State = state; }

    // Hooks; empty here.
    virtual void OnChannelInitialized() {}
    virtual void HandleKeepAliveInitialized() {}
    virtual void HandleKeepAliveEnded() {}
    virtual void OnReconnectStarting() {}
    virtual void OnRouterPingTimeout(const std::shared_ptr<RemoteSession>&) {}
    virtual void HandleConnectFailure() {}

    // A remote session of the main keep-alive type to the address, connecting. Its connection
    // reports success or failure once; after success the channel-initialised handler runs once when
    // the router identifies itself, the ended handler once when the session ends, the reconnect
    // handler when the router ping times out (in place of the session ending itself). None when it
    // could not be made; no handler follows then.
    virtual std::shared_ptr<RemoteSession> CreateKeepAliveConnection(const std::string& address, uint16_t port,
                                                                     SessionHandler connectSuccess,
                                                                     SessionHandler ended, SessionHandler failure,
                                                                     SessionHandler reconnect,
                                                                     SessionHandler channelInitialized) = 0;

private:
    void ConnectSuccessHandler(const std::shared_ptr<RemoteSession>& session);
    void ConnectEndedHandler(const std::shared_ptr<RemoteSession>& session);
    void ConnectFailureHandler(const std::shared_ptr<RemoteSession>& session);
    void ReconnectHandler(const std::shared_ptr<RemoteSession>& session);
    void HandleReconnectTimer(const boost::system::error_code& error);
    // The handler runs on the strand with this object held.
    SessionHandler OnStrand(void (KeepAliveSessionOutgoing::*handler)(const std::shared_ptr<RemoteSession>&));
    // False, logged with the handler's mismatch line, for a session other than the bound one.
    bool IsBoundSession(const wchar_t* handler, const std::shared_ptr<RemoteSession>& session) const;
    void LogState(const wchar_t* handler) const;
    // "address:port" of the server, for the online-status reports.
    std::wstring RouterText() const;

    // Read from any thread, written on the strand.
    std::atomic<KeepAliveSessionState> m_State{KeepAliveSessionState::Idle};
    std::unique_ptr<rdhelper::CDeadlineTimer> m_ReconnectTimer;
    uint64_t m_ReconnectGeneration = 0;
    std::wstring m_ServerAddress;
    uint16_t m_ServerPort;
    uint32_t m_ClientID = 0;
};

} // namespace rdasiolib
