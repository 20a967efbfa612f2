// The command handler of a ping session, and the one-shot pinger it reports through: one attempt
// to reach a server (a connect, and on request a CMD_PING answered by CMD_PINGOK) becomes one
// bool for the caller. The network watchdog's reachability check is its user.
#pragma once

#include "core/ProxyOptions.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CStrand.h"
#include "transport/ConnectionTables.h"
#include "transport/IProcessCommandHandler.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace rdasiolib {

enum ConnectResult : uint32_t;
class RemoteSession;

class CProcessCommandHandlerPing : public IProcessCommandHandler {
public:
    // Made by the ping request with the caller's callback; the connection holds its connect
    // completion and the ping session's handler its answer handler, and the pinger lives while
    // either does. It reports exactly once: true when the server was reached (and, when a ping
    // was asked for, answered acceptably), false otherwise, also when it goes away unreported.
    class SimplePinger : public std::enable_shared_from_this<SimplePinger> {
    public:
        using ResultCallback = std::function<void(bool)>;
        using ConnectHandler = std::function<void(std::shared_ptr<RemoteSession>, ConnectResult)>;
        using AnswerHandler = std::function<void(std::shared_ptr<RemoteSession>, uint32_t)>;

        // A server that takes the connection and the CMD_PING but never answers would hold its
        // caller (the watchdog, and through it the keep-alive client) for as long as the
        // connection's beeps are answered: the answer is awaited this long.
        static constexpr std::chrono::seconds kAnswerWait{10};

        // An expected answer of 0 accepts any answer but 0.
        SimplePinger(ResultCallback callback, uint32_t expectedAnswer,
                     rdhelper::CDeadlineTimer::Clock::duration answerWait = kAnswerWait);
        // Reports false when nothing was reported: a callback that was never called would leave
        // its caller waiting for good.
        ~SimplePinger();
        SimplePinger(const SimplePinger&) = delete;
        SimplePinger& operator=(const SimplePinger&) = delete;

        // The connect completion.
        void SimplePingerConnect(bool sendPing, const std::shared_ptr<RemoteSession>& session, ConnectResult result);
        // The answer handler: the value of CMD_PINGOK, or no session and 0 when the ping
        // session's handler went away unanswered.
        void SimplePingerAnswer(const std::shared_ptr<RemoteSession>& session, uint32_t answer);

        rdhelper::CStrand& GetStrand() { return m_Strand; }

        // The two operations bound to the pinger and moved onto its strand, whatever thread
        // calls them, so that they never run at the same time.
        static ConnectHandler BindConnect(const std::shared_ptr<SimplePinger>& pinger, bool sendPing);
        static AnswerHandler BindAnswer(const std::shared_ptr<SimplePinger>& pinger);

    private:
        void Report(bool result);
        void AwaitAnswer(const std::shared_ptr<RemoteSession>& session);

        rdhelper::CStrand m_Strand;
        ResultCallback m_Callback;
        const uint32_t m_ExpectedAnswer;
        const rdhelper::CDeadlineTimer::Clock::duration m_AnswerWait;
        rdhelper::CDeadlineTimer m_AnswerTimer;
    };

    using ConnectHandler = SimplePinger::ConnectHandler;
    using AnswerHandler = SimplePinger::AnswerHandler;

    // One ping of a server port: 80 by the connection alone when sendPing is false, otherwise a
    // CMD_PING with the own client ID that must be answered by CMD_PINGOK. The callback hears
    // exactly once. Ports that the connection factory refuses (843, 5936) throw its exception.
    static std::shared_ptr<RemoteSession> Ping(const std::string& address, uint16_t port,
                                               const std::optional<rdhelper::ProxyOptions>& proxy,
                                               uint32_t expectedAnswer, bool sendPing,
                                               SimplePinger::ResultCallback callback);
    // The ping session on a new connection of the protocol, connecting to the protocol's default
    // port. Without a connection (a protocol no connection exists for) the connect handler hears
    // a failure at once and the result is empty.
    static std::shared_ptr<RemoteSession> CreatePinger(const std::string& address,
                                                       ConnectionTables::ConnectionProtocol protocol,
                                                       const std::optional<rdhelper::ProxyOptions>& proxy,
                                                       ConnectHandler connectHandler, AnswerHandler answerHandler);
    // HTTP needs longer for its first exchange than a port-443 tunnel, which needs longer than a
    // plain socket.
    static int ConnectTimeoutSeconds(ConnectionTables::ConnectionProtocol protocol);

    CProcessCommandHandlerPing(RemoteSession& session, AnswerHandler answerHandler);
    // An unanswered ping hears (no session, 0), so that its pinger reports.
    ~CProcessCommandHandlerPing() override;

    void ReceivedCmdPingOk(const CCommand& command, CarrierType carrier, const Ack& ack) override;

private:
    void Answer(const std::shared_ptr<RemoteSession>& session, uint32_t answer);

    AnswerHandler m_AnswerHandler;
    bool m_Answered = false;
};

} // namespace rdasiolib
