// The command handler of a keep-alive session, the long-lived outgoing session to a router over
// which the router reaches this client. It identifies itself and asks for the keep-alive service
// once connected, gives up when the router does not identify within 15 seconds, pings the router
// every 30 minutes (answer within 6 seconds), relays commands the router routes to a client and
// answers for clients that have no keep-alive connection here. The owner hears of the session's
// life through five callbacks. The network side's keep-alive client handler derives from it.
#pragma once

#include "ipc/CDeadlineTimer.h"
#include "transport/IProcessCommandHandler.h"

#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace rdhelper {
class BCommand;
}

namespace rdasiolib {

enum ConnectResult : uint32_t;

class CProcessCommandHandlerKeepAlive : public IProcessCommandHandler {
public:
    using SessionCallback = std::function<void(const std::shared_ptr<RemoteSession>&)>;

    static constexpr std::chrono::seconds kInitializeTimeout{15};
    static constexpr std::chrono::seconds kRouterPingTimeout{6};
    static constexpr std::chrono::minutes kRouterPingPeriod{30};

    // What the router ping timer runs when it expires.
    enum RouterPingAction : uint32_t { Action_StartPing = 1, Action_PingTimedOut = 2 };

    // The payload of CMD_REQUESTKEEPALIVE2: six u32 values.
    static constexpr uint32_t kKeepAliveRequestValues[] = {1, 0xFFFFFFFF, 0, 0, 0, 0};
    // Parameter 4 carries at most this many hops on a healthy route.
    static constexpr std::size_t kMaxRouterHops = 3;
    // The keep-alive channel's flag for the no-route answer: not sent again after a reconnect.
    // The router asked on the connection that is gone, and each routed command it sends makes one.
    static constexpr uint32_t kNoRouteChannelFlag = 0;

    // The router ping, and the answer for a client without route: records of the account class.
    static constexpr uint8_t kClassAccount = 3;
    static constexpr uint8_t kTypePingRouter = 35;
    static constexpr uint8_t kTypeNoRoute = 34;
    static constexpr uint8_t PingRouterParam_Type = 1;
    static constexpr uint8_t PingRouterParam_ClientID = 3;
    static constexpr uint8_t PingRouterParam_Hops = 4;
    static constexpr uint32_t kPingRouterPing = 1;
    static constexpr uint32_t kPingRouterPong = 2;
    static constexpr uint8_t NoRouteParam_OwnClientID = 1;
    static constexpr uint8_t NoRouteParam_TargetClientID = 2;
    static constexpr uint8_t NoRouteParam_CommandType = 3;
    static constexpr uint8_t NoRouteParam_Payload = 4;

    // The CMD_ROUTE_CMD_TO_CLIENT record: target u32, inner type byte, a byte not read, the inner
    // payload's length u16, then the inner payload.
    static constexpr uint32_t kRouteCmdToClientHeaderSize = 8;

    // Any callback may be empty.
    CProcessCommandHandlerKeepAlive(RemoteSession& session, SessionCallback connected, SessionCallback ended,
                                    SessionCallback connectFailed, SessionCallback pingTimedOut,
                                    SessionCallback identified);
    ~CProcessCommandHandlerKeepAlive() override;

    // The completion of the keep-alive connection's connect; its creator wraps it in the
    // session's strand.
    void HandleKeepAliveConnect(ConnectResult result, const std::shared_ptr<RemoteSession>& session);
    void HandleInitializeTimer(const boost::system::error_code& error, const std::shared_ptr<RemoteSession>& session);
    void HandleRouterPingTimer(const boost::system::error_code& error, uint32_t action,
                               const std::shared_ptr<RemoteSession>& session);
    // Sends a ping now and waits for its answer.
    void StartRouterPing();
    // Waits for the next ping.
    void ScheduleRouterPing();

    void RemoteSessionEnded(const std::shared_ptr<Carrier>& carrier, bool endFlag) override;
    void CancelHandlerTimers() override;
    void ReceiveCmdIdentify(const CCommand& command, CarrierType carrier, const Ack& ack) override;
    void ReceivedCmdBuddy(const CCommand& command, CarrierType carrier, const Ack& ack) override;
    void RCmdPingRouterResponse(const RouterCmdRecord& record) override;
    void CmdTimeout(const CCommand& command, CarrierType carrier, const Ack& ack) override;
    void CmdRouteCmdToClient(const CCommand& command, CarrierType carrier, const Ack& ack) override;

    virtual void CmdRouteCmdToClientReceived(const CCommand& inner, uint32_t targetClientId);
    virtual void CmdRouteCmdToClientRelayCmd(const CCommand& inner, uint32_t targetClientId);
    virtual void CmdRouteCmdToClientNoRoute(const CCommand& inner, uint32_t targetClientId);
    virtual void CmdPingRouter(const rdhelper::BCommand& command);
    virtual void HandleRouterPingTimedOut(const std::shared_ptr<RemoteSession>& session);

private:
    void ArmRouterPingTimer(rdhelper::CDeadlineTimer::Clock::duration wait, uint32_t action);
    std::shared_ptr<RemoteSession> OwnSession() const;
    uint64_t MillisecondsSincePing() const;

    rdhelper::CDeadlineTimer m_RouterPingTimer;
    uint64_t m_PingSentTime = 0;
    SessionCallback m_Ended;
    SessionCallback m_Connected;
    SessionCallback m_ConnectFailed;
    SessionCallback m_PingTimedOut;
    SessionCallback m_Identified;
    rdhelper::CDeadlineTimer m_InitializeTimer;
    // A wait cancelled on the strand may already have its expiry queued: these tell it is stale.
    bool m_InitializeArmed = false;
    // The router's identification was accepted; a repeated one starts no further ping.
    bool m_RouterIdentified = false;
    uint64_t m_RouterPingGeneration = 0;
};

} // namespace rdasiolib
