/*
 * Drives the keep-alive command handler through a real session and checks what it sends, logs,
 * schedules and reports. One group of tests connects to a fake router over loopback TCP or an HTTP
 * tunnel; the other has no carrier and calls the handler directly on the session's strand. Time
 * comes from a manual clock, so waits of 6 seconds, 15 seconds or 30 minutes pass at once and are
 * probed one millisecond before and at the limit. Callback names, log lines and recorded commands
 * are the evidence. Settings, channel, statistics and session registry are process-wide, so tests
 * restore them or measure differences.
 */
#include "transport/CProcessCommandHandlerKeepAlive.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CRCmdAck.h"
#include "core/RouterCmd.h"
#include "core/LittleEndian.h"
#include "core/LogRepeatLimiter.h"
#include "core/ToCCommands.h"
#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"
#include "support/Eventually.h"
#include "support/FakeRemoteSession.h"
#include "support/FakeRouter.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/StrandWork.h"
#include "support/TcpConnectionFixture.h"
#include "transport/AsioSettings.h"
#include "transport/CAsioStatistics.h"
#include "transport/CHttpConnectionOutgoing.h"
#include "transport/CKeepAliveChannel.h"
#include "transport/CTcpConnection.h"
#include "transport/HttpCarrier.h"
#include "transport/IConnection.h"
#include "transport/IdentifyRecord.h"
#include "transport/RemoteSession.h"
#include "transport/RemoteSessionManager.h"
#include "transport/TcpCarrier.h"
#include "transport/TransportSettings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using rdasiolib::CProcessCommandHandlerKeepAlive;
using rdasiolib::RemoteSession;
using rdhelper::CCommand;
using rdtest::Eventually;
using rdtest::FakeRouter;

// In little-endian order this is 15 CD 5B 07, the byte sequence expected in the ping's routing
// prefix.
constexpr uint32_t kHandlerOwnClientId = 123456789;
// A plain count, 60000, so that 30 * kMinute gives 1800000 and can be handed to Pass() directly.
constexpr auto kMinute = std::chrono::milliseconds(std::chrono::minutes(1)).count();

// The service whose due timers Pass() runs.
boost::asio::io_context& HandlerService() { return *rdhelper::CIOService::GetIOService(); }

// The length comes from the string object, so zero bytes inside the payload are kept. A literal
// containing zeros must therefore be turned into a string with an explicit length first.
CCommand HandlerCommand(uint16_t type, const std::string& payload)
{
    return CCommand(type, reinterpret_cast<const uint8_t*>(payload.data()), uint32_t(payload.size()));
}

// Builds the payload of a routed command: target in bytes 0 to 3, type in byte 4, a zero in byte
// 5, inner length in bytes 6 and 7, inner data from byte 8. For target 4711, type 16 and "ab" that
// is 67 12 00 00 10 00 02 00 61 62.
std::string RouteCmdToClient(uint32_t target, uint8_t type, const std::string& inner, std::size_t extraBytes = 0)
{
    std::string record(8, '\0');
    rdhelper::WriteLittleEndian(reinterpret_cast<uint8_t*>(record.data()), target);
    record[4] = char(type);
    // The announced length leaves out extraBytes, which is how a test makes a payload longer than
    // it claims. The field has 16 bits, so inner data must stay below 65536 bytes.
    rdhelper::WriteLittleEndian(reinterpret_cast<uint8_t*>(record.data()) + 6, uint16_t(inner.size()));
    return record + inner + std::string(extraBytes, 'x');
}

// There is no bounds check: the caller must know that four bytes exist from the offset on.
uint32_t U32At(const std::string& bytes, std::size_t offset)
{
    return rdhelper::ReadLittleEndian<uint32_t>(reinterpret_cast<const uint8_t*>(bytes.data()) + offset);
}

// The names of the callbacks in the order they ran, each checked to get the handler's session.
struct Callbacks {
    // Callbacks can run on the session's strand while the test thread polls Calls(), so both sides
    // take this lock.
    std::mutex lock;
    std::vector<std::string> calls;
    // Compared by address only and never dereferenced. It can be set only once the session exists;
    // a callback before that would be recorded as coming from another session.
    const RemoteSession* expected = nullptr;

    // The returned callback keeps a pointer to this object, so the object must outlive the handler
    // that holds the callback. The fixture ensures this by declaring its Callbacks before the
    // session.
    CProcessCommandHandlerKeepAlive::SessionCallback Make(const std::string& name)
    {
        return [this, name](const std::shared_ptr<RemoteSession>& session) {
            std::lock_guard held(lock);
            calls.push_back(session.get() == expected ? name : name + " (other session)");
        };
    }
    // Returns a copy, so a test can compare the list while further callbacks are being added.
    std::vector<std::string> Calls()
    {
        std::lock_guard held(lock);
        return calls;
    }
};

// What the handler hands the keep-alive channel.
class RecordingKeepAliveChannel : public rdasiolib::CKeepAliveChannel {
public:
    // Keeps the flag beside each command, since a test also checks whether an answer may be held
    // back for a later connection.
    void SendCmds(const std::vector<CCommand>& commands, uint32_t flag) override
    {
        std::lock_guard held(m_Lock);
        for (const CCommand& command : commands)
            m_Sent.push_back({command, flag});
    }
    std::vector<std::pair<CCommand, uint32_t>> Sent()
    {
        std::lock_guard held(m_Lock);
        return m_Sent;
    }

private:
    std::mutex m_Lock;
    std::vector<std::pair<CCommand, uint32_t>> m_Sent;
};

// A keep-alive partner session of another client, registered for the relay to find; it records
// what is sent on it.
class RelayTarget : public rdtest::FakeRemoteSession {
public:
    // Direction and session type are fixed here because the relay looks for a keep-alive session
    // of the target client; the client ID is set by the test before registration.
    RelayTarget() : FakeRemoteSession(Dir_Incoming, SessionType_KeepAliveConnection) {}
    // Turns each command into text such as "16 ab @1003": type, payload, selector. An empty
    // payload leaves two spaces, as in "17  @1003". The two completion handlers are dropped
    // without being called.
    void SendCmd(const CCommand& command, Handler, Handler, uint32_t selector) override
    {
        std::lock_guard held(m_Lock);
        m_Sent.push_back(std::to_string(command.GetType()) + " " +
                         std::string(reinterpret_cast<const char*>(command.GetData()), command.GetLength()) + " @" +
                         std::to_string(selector));
    }
    std::vector<std::string> Sent()
    {
        std::lock_guard held(m_Lock);
        return m_Sent;
    }

private:
    std::mutex m_Lock;
    std::vector<std::string> m_Sent;
};

// A keep-alive session with the handler under test, on the test clock, with this client's ID set;
// without a carrier until a test gives it one.
class KeepAliveHandlerTest : public ::testing::Test {
protected:
    // The settings are installed before the session is built, so the session and its handler find
    // this client's ID from the start. The factory names each callback after its role, and those
    // names are what the tests compare.
    KeepAliveHandlerTest()
    {
        settings->SetProperty(L"ClientID", int32_t(kHandlerOwnClientId), false, rdhelper::ChangedByLogic);
        rdasiolib::SetTransportSettings(settings);
        rdasiolib::RemoteSessionHandlerFactories factories;
        factories.processCommandHandler = [this](RemoteSession& made) {
            return std::make_unique<CProcessCommandHandlerKeepAlive>(
                made, callbacks.Make("connected"), callbacks.Make("ended"), callbacks.Make("connect failed"),
                callbacks.Make("ping timed out"), callbacks.Make("identified"));
        };
        // No carrier producer: the session gets a carrier only when a derived fixture's Connect()
        // adds one. Tests without it see the handler's reaction to a missing carrier.
        factories.carrierProducerContainer = [](RemoteSession&) { return nullptr; };
        session = std::make_shared<RemoteSession>(RemoteSession::Dir_Outgoing, factories);
        session->setSessionType(RemoteSession::SessionType_MainKeepAliveConnection);
        callbacks.expected = session.get();
        // The cast is valid because the factory above makes exactly this type. The session owns
        // the handler, so this pointer is good only as long as the session lives.
        handler = static_cast<CProcessCommandHandlerKeepAlive*>(session->GetProcessCommandHandler());
    }
    // Both are process-wide. Without the reset, a recording channel or this fixture's settings
    // would still be in place for the next test.
    ~KeepAliveHandlerTest() override
    {
        rdasiolib::CKeepAliveChannel::SetInstance(nullptr);
        rdasiolib::SetTransportSettings(nullptr);
    }

    // Handler methods are called this way so that they run where the session's own work runs.
    // Tests check results straight afterwards and so rely on the work being finished when this
    // returns.
    void OnStrand(const std::function<void()>& work) { rdtest::RunOnStrand(session->GetStrand(), work); }
    // The test clock moves on and whatever fell due has run.
    void Pass(int64_t milliseconds)
    {
        // The order matters: the clock moves first so that timers count as due, then they are run,
        // and the strand is settled last so that work they passed on is complete before the test
        // checks anything.
        clock.Advance(uint64_t(milliseconds));
        rdtest::RunDueTimers(HandlerService());
        rdtest::SettleStrand(session->GetStrand());
    }
    // Gives a count rather than a yes or no, so tests can require that a line appears exactly once
    // or not at all. The text may be any part of a line.
    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }

    // Declared first, so the manual clock is in place before the settings and the session are
    // built, and is removed after they are gone.
    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log{0};
    std::shared_ptr<rdasiolib::AsioSettings> settings =
        std::make_shared<rdasiolib::AsioSettings>([] { return std::vector<std::wstring>{}; });
    Callbacks callbacks;
    std::shared_ptr<RemoteSession> session;
    CProcessCommandHandlerKeepAlive* handler = nullptr;
};

// The same session connected to the fake router over loopback TCP; the connect completion is
// bound as the network side binds it.
class KeepAliveAgainstRouterTest : public KeepAliveHandlerTest {
protected:
    // Runs before the base destructor clears the global settings and before the router member is
    // destroyed, so the connection is closed while both still exist. A test that never called
    // Connect() has nothing to close.
    ~KeepAliveAgainstRouterTest() override
    {
        if (!connection)
            return;
        rdtest::CloseAndEnd(*connection, *session);
    }

    // Builds the chain from the inside out: the carrier joins the session, the connection is tied
    // to the carrier, and only then does connecting start, so everything is linked when the result
    // arrives.
    void Connect()
    {
        carrier = std::make_shared<rdasiolib::TcpCarrier>(session, session->GetStrand());
        session->AddCarrier(carrier);
        connection = std::make_shared<rdasiolib::CTcpConnection>(rdasiolib::IConnection::PortIndex5938,
                                                                  rdasiolib::IConnection::Tcp);
        connection->setRemoteSession(carrier);
        carrier->AddConnection(connection, session->GetReadBufferSize());
        // The completion passes the result on to the strand, where the handler's other work runs.
        // It holds the session by shared pointer, which also keeps the plain handler pointer
        // valid, since the session owns the handler.
        connection->Connect(
            "127.0.0.1", router.Port(), std::nullopt,
            [self = session, handler = handler](rdasiolib::ConnectResult result) {
                self->GetStrand().Dispatch([self, handler, result] { handler->HandleKeepAliveConnect(result, self); });
            },
            rdasiolib::IConnection::ConnectTimeoutSeconds);
    }
    // The router ping the client sent as the router's n-th CMD_BUDDY, waited for.
    std::optional<rdhelper::BCommand> Ping(std::size_t n)
    {
        // An empty result when the wait gives up lets ASSERT_TRUE(Ping(1)) fail cleanly; going on
        // would make at() throw.
        if (!router.WaitForCommands(n, rdhelper::CMD_BUDDY))
            return std::nullopt;
        // n counts from 1, so n = 2 reads index 1. Zero is not allowed: the subtraction would wrap
        // around.
        const FakeRouter::Received buddy = router.CommandsOf(rdhelper::CMD_BUDDY).at(n - 1);
        return FakeRouter::PingIn(HandlerCommand(buddy.type, buddy.payload));
    }
    // Answers the n-th ping by hand. It does not wait, so the ping must already have arrived,
    // which tests ensure by calling Ping(n) first.
    void PongTo(std::size_t n)
    {
        const FakeRouter::Received buddy = router.CommandsOf(rdhelper::CMD_BUDDY).at(n - 1);
        router.WaitForLink()->Send(*FakeRouter::PongFor(HandlerCommand(buddy.type, buddy.payload)));
    }

    FakeRouter router;
    std::shared_ptr<rdasiolib::TcpCarrier> carrier;
    std::shared_ptr<rdasiolib::CTcpConnection> connection;
};

// The router answers by itself here, so the whole exchange runs without moving the clock. Three
// commands are awaited: identify, keep-alive request and, after the router's own identify, the
// ping.
TEST_F(KeepAliveAgainstRouterTest, IdentifiesAndAsksForKeepAliveThenPingsOnceTheRouterIdentified)
{
    Connect();
    ASSERT_TRUE(router.WaitForCommands(3));
    const std::vector<FakeRouter::Received> received = router.Commands();
    ASSERT_EQ(received[0].type, rdhelper::CMD_IDENTIFY);
    // A fatal check, because the next step hands a fixed length of 32 to the parser.
    ASSERT_EQ(received[0].payload.size(), 32u);
    rdasiolib::IdentifyRecord identify;
    ASSERT_TRUE(rdasiolib::IdentifyRecord::Parse(reinterpret_cast<const uint8_t*>(received[0].payload.data()), 32,
                                                 identify));
    EXPECT_EQ(identify.clientId, kHandlerOwnClientId);
    EXPECT_EQ(identify.constant, 2u);
    EXPECT_EQ(identify.version, 41u);
    EXPECT_EQ(identify.flags, 0x000161D7u);

    EXPECT_EQ(received[1].type, rdhelper::CMD_REQUESTKEEPALIVE2);
    // 24 bytes in all: a little-endian 1, four FF bytes and sixteen zeros. The explicit length 8
    // is needed because the literal contains zeros and would otherwise end after its first byte.
    EXPECT_EQ(received[1].payload, std::string("\1\0\0\0\xFF\xFF\xFF\xFF", 8) + std::string(16, '\0'));

    // The ping behind its routing prefix: sent for this client, and the route starts here.
    ASSERT_EQ(received[2].type, rdhelper::CMD_BUDDY);
    // Bytes 4 to 7 hold this client's ID, 123456789; the four bytes before and after it are zero.
    EXPECT_EQ(received[2].payload.substr(0, 12), std::string("\0\0\0\0\x15\xCD\x5B\x07\0\0\0\0", 12));
    const std::optional<rdhelper::BCommand> ping = FakeRouter::PingIn(HandlerCommand(received[2].type, received[2].payload));
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->GetParamU32(CProcessCommandHandlerKeepAlive::PingRouterParam_ClientID).value, kHandlerOwnClientId);

    // The router's automatic pong comes back with the route it took.
    ASSERT_TRUE(Eventually([&] { return Logged("Router Pong Received with following Hops: 123456789 900000001, "
                                               "Time 0 ms") == 1; }));
    // The session's client ID is the other side's: it is taken from the router's identify, not
    // from this client's settings.
    EXPECT_EQ(session->GetClientID(), FakeRouter::kRouterClientId);
    EXPECT_EQ(callbacks.Calls(), (std::vector<std::string>{"connected", "identified"}));
}

// Only two commands are awaited, as identify and keep-alive request go out without an answer from
// the router, while the ping needs one.
TEST_F(KeepAliveAgainstRouterTest, WithoutTheRoutersIdentifyTheCarriersEndAfterFifteenSeconds)
{
    router.StaySilent();
    Connect();
    ASSERT_TRUE(router.WaitForCommands(2));
    // The wait for the identify must have begun before the clock moves; a timer started later
    // would count from the later time and miss the limit checked below.
    rdtest::SettleStrand(session->GetStrand());

    // At 14999 ms the session must still be alive; the one further millisecond reaches the limit.
    Pass(15000 - 1);
    EXPECT_FALSE(session->IsEnded());
    Pass(1);
    EXPECT_EQ(Logged("!! CProcessCommandHandlerKeepAlive[" + std::to_string(session->GetInstanceID()) +
                     "]::HandleInitializeTimer(): Initialize took more than 15 seconds"),
              1);
    EXPECT_TRUE(router.WaitForLinkEnd());
    // The router may see its link close before the session has finished ending, so the session is
    // awaited separately and the strand settled before the callbacks are compared.
    ASSERT_TRUE(Eventually([&] { return session->IsEnded(); }));
    rdtest::SettleStrand(session->GetStrand());
    EXPECT_EQ(callbacks.Calls(), (std::vector<std::string>{"connected", "ended"}));
    EXPECT_TRUE(router.CommandsOf(rdhelper::CMD_BUDDY).empty()) << "no ping before the router identified";
}

TEST_F(KeepAliveAgainstRouterTest, APongAfterFiveSecondsPutsTheNextPingThirtyMinutesLater)
{
    // An empty answer leaves pings unanswered, so the test itself chooses when the pong comes.
    router.SetAnswer(rdhelper::CMD_BUDDY, {});
    Connect();
    ASSERT_TRUE(Ping(1));
    rdtest::SettleStrand(session->GetStrand());

    // One second short of the 6-second limit. The logged time of 5000 ms is therefore the clock's
    // distance between ping and pong.
    Pass(5000);
    PongTo(1);
    ASSERT_TRUE(Eventually([&] { return Logged("Router Pong Received with following Hops: 123456789 900000001, "
                                               "Time 5000 ms") == 1; }));
    rdtest::SettleStrand(session->GetStrand()); // the next ping is scheduled after the line is logged

    // The time-out is gone: well past 6 seconds nothing happens until the period is over.
    Pass(30 * kMinute - 1);
    EXPECT_EQ(router.CommandsOf(rdhelper::CMD_BUDDY).size(), 1u);
    Pass(1);
    ASSERT_TRUE(Ping(2));
    EXPECT_EQ(callbacks.Calls(), (std::vector<std::string>{"connected", "identified"}));
    EXPECT_FALSE(session->IsEnded());
}

// The limit is checked from both sides: nothing new at 5999 ms, the callback at 6000 ms. Only the
// callback is expected; the session itself stays open.
TEST_F(KeepAliveAgainstRouterTest, AnUnansweredPingCallsThePingTimedOutCallbackAfterSixSeconds)
{
    router.SetAnswer(rdhelper::CMD_BUDDY, {});
    Connect();
    ASSERT_TRUE(Ping(1));
    rdtest::SettleStrand(session->GetStrand());

    Pass(6000 - 1);
    EXPECT_EQ(callbacks.Calls(), (std::vector<std::string>{"connected", "identified"}));
    Pass(1);
    EXPECT_EQ(callbacks.Calls(), (std::vector<std::string>{"connected", "identified", "ping timed out"}));
    EXPECT_EQ(Logged("!!!ProcessCommandHandlerKeepAlive[" + std::to_string(session->GetInstanceID()) +
                     "]::HandleRouterPingTimedOut(): Router ping timed out. ClientID 900000001. Ending session!"),
              1);
    // The callback's owner decides about the session.
    EXPECT_FALSE(session->IsEnded());
}

// An identification the base refuses is no answer from the router: the channel does not count as
// initialised, no ping starts, and the wait for the router's identify ends the carriers.
TEST_F(KeepAliveAgainstRouterTest, ARefusedIdentifyLeavesTheWaitRunningAndStartsNoPing)
{
    // Two refusals, one empty and one of 10 bytes. The wrong-size line is awaited for the second,
    // and as the link keeps the order, the first has been dealt with by then.
    router.SetAnswer(rdhelper::CMD_IDENTIFY, [](FakeRouter::Link& link, const CCommand&) {
        link.Send(HandlerCommand(rdhelper::CMD_IDENTIFY, ""));
        link.Send(HandlerCommand(rdhelper::CMD_IDENTIFY, std::string(10, '\0')));
    });
    Connect();
    ASSERT_TRUE(router.WaitForCommands(2));
    ASSERT_TRUE(Eventually([&] { return Logged("ReceiveCmdIdentify(): CCommand has wrong size (10 Bytes)") == 1; }));
    rdtest::SettleStrand(session->GetStrand());
    // The clock has not moved since the connect, so this single step covers the full wait.
    Pass(15000);
    EXPECT_EQ(Logged("Initialize took more than 15 seconds"), 1);
    ASSERT_TRUE(Eventually([&] { return session->IsEnded(); }));
    rdtest::SettleStrand(session->GetStrand());
    // Still zero: a refused identify must not leave a client ID on the session.
    EXPECT_EQ(session->GetClientID(), 0u);
    EXPECT_EQ(callbacks.Calls(), (std::vector<std::string>{"connected", "ended"}));
    EXPECT_TRUE(router.CommandsOf(rdhelper::CMD_BUDDY).empty());
}

// Sends four well-formed records the handler cannot use as a pong and one that is no record at
// all. None of them may cancel the time-out started by the ping.
TEST_F(KeepAliveAgainstRouterTest, MalformedPongsLeaveThePendingTimeOut)
{
    router.SetAnswer(rdhelper::CMD_BUDDY, {});
    Connect();
    ASSERT_TRUE(Ping(1));
    rdtest::SettleStrand(session->GetStrand());

    rdhelper::BCommand badHops(CProcessCommandHandlerKeepAlive::kTypePingRouter,
                               CProcessCommandHandlerKeepAlive::kClassAccount);
    badHops.SetParamU32(CProcessCommandHandlerKeepAlive::PingRouterParam_Type, 2);
    // Marked as a pong by type 2, but these four bytes cannot be read as a hop list, so fetching
    // the hops throws and the handler logs it.
    badHops.SetParam(CProcessCommandHandlerKeepAlive::PingRouterParam_Hops, "\x09\0\0\0", 4);
    rdhelper::BCommand ping(CProcessCommandHandlerKeepAlive::kTypePingRouter,
                            CProcessCommandHandlerKeepAlive::kClassAccount);
    // Type 1 instead of the 2 a pong carries, so the record reaches the ping code and is turned
    // down there as unknown.
    ping.SetParamU32(CProcessCommandHandlerKeepAlive::PingRouterParam_Type, 1);
    // The next two records differ from a pong's in one value each: this one has another command
    // type with the right class, the other has the right type, 35, with class 4. Each takes its
    // own path to a log line.
    rdhelper::BCommand otherType(36, CProcessCommandHandlerKeepAlive::kClassAccount);
    rdhelper::BCommand otherClass(CProcessCommandHandlerKeepAlive::kTypePingRouter, 4);
    for (const rdhelper::BCommand* record : {&badHops, &ping, &otherType, &otherClass}) {
        const rdhelper::ByteArrayTuple bytes = record->Serialize();
        router.WaitForLink()->Send(CCommand(rdhelper::CMD_BUDDY, bytes.data.get(), bytes.length));
    }
    // Sent last on purpose: once its failure is logged, the four records before it have been
    // handled too, and their lines can be checked without further waiting.
    router.WaitForLink()->Send(HandlerCommand(rdhelper::CMD_BUDDY, "\x05\x07garbage"));
    ASSERT_TRUE(Eventually([&] { return Logged("ReceivedCmdBuddy(): Deserialize failed") == 1; }));

    const std::string prefix = "CProcessCommandHandlerKeepAlive[" + std::to_string(session->GetInstanceID()) + "]::";
    EXPECT_EQ(Logged("!! " + prefix + "CmdPingRouter(): Caught exception while retrieving PingRouterParam_Hops"), 1);
    EXPECT_EQ(Logged("!!!" + prefix + "CmdPingRouter(): Unknown RCommand-Type: 1, ClientID 900000001"), 1);
    EXPECT_EQ(Logged("!!!" + prefix + "ReceivedCmdBuddy(): Received Buddy Cmd. CommandType: 36, ClientID 900000001"),
              1);
    EXPECT_EQ(Logged("!!!" + prefix + "ReceivedCmdBuddy(): Unexpected CommandClass: 4, CommandType: 35, ClientID: "
                                      "900000001"),
              1);
    // No time has passed since the ping, so exactly 6000 ms brings the time-out. Had one of the
    // records counted as a pong, the last callback would be absent.
    Pass(6000);
    EXPECT_EQ(callbacks.Calls(), (std::vector<std::string>{"connected", "identified", "ping timed out"}));
}

// Waiting for the ping first makes sure the router has identified, which fixes the callback order.
// The clock never moves, so the end comes from the command and not from a timer.
TEST_F(KeepAliveAgainstRouterTest, CmdTimeoutEndsTheCarriersAtOnce)
{
    Connect();
    ASSERT_TRUE(Ping(1));
    router.WaitForLink()->Send(CCommand(rdhelper::CMD_TIMEOUT));
    EXPECT_TRUE(router.WaitForLinkEnd());
    ASSERT_TRUE(Eventually([&] { return session->IsEnded(); }));
    rdtest::SettleStrand(session->GetStrand());
    EXPECT_EQ(callbacks.Calls(), (std::vector<std::string>{"connected", "identified", "ended"}));
}

// The same session with an HTTP carrier, connected through the tunnel to the fake router.
class KeepAliveOverTunnelTest : public KeepAliveHandlerTest {
protected:
    // As with the TCP fixture, the connection is closed before the router and the global settings
    // go away.
    ~KeepAliveOverTunnelTest() override
    {
        if (!connection)
            return;
        rdtest::CloseAndEnd(*connection, *session);
    }

    void Connect()
    {
        // The tunnel must be served before connecting, since its port is known only from this
        // call.
        const uint16_t port = router.ServeTunnel();
        carrier = std::make_shared<rdasiolib::HttpCarrier>(session, 1);
        session->AddCarrier(carrier);
        connection = std::make_shared<rdasiolib::CHttpConnectionOutgoing>(false);
        connection->setRemoteSession(carrier);
        carrier->AddConnection(connection, session->GetReadBufferSize());
        // The tunnel's port travels inside the address text while the separate port argument stays
        // 80; the TCP fixture passes the router's port in that argument instead.
        connection->Connect(
            "127.0.0.1:" + std::to_string(port), 80, std::nullopt,
            [self = session, handler = handler](rdasiolib::ConnectResult result) {
                self->GetStrand().Dispatch([self, handler, result] { handler->HandleKeepAliveConnect(result, self); });
            },
            rdasiolib::IConnection::ConnectTimeoutSeconds);
    }

    FakeRouter router;
    std::shared_ptr<rdasiolib::HttpCarrier> carrier;
    std::shared_ptr<rdasiolib::CHttpConnectionOutgoing> connection;
};

TEST_F(KeepAliveOverTunnelTest, IdentifiesAndAsksForKeepAliveThroughTheTunnelAndGetsTheRoutersAnswers)
{
    Connect();
    ASSERT_TRUE(router.WaitForCommands(2));
    const FakeRouter::Link* link = router.WaitForLink();
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->IsTunnel());
    const std::vector<FakeRouter::Received> received = router.Commands();
    ASSERT_EQ(received[0].type, rdhelper::CMD_IDENTIFY);
    rdasiolib::IdentifyRecord identify;
    // The received size is passed as it is, so a wrong length shows up as a failed parse here.
    ASSERT_TRUE(rdasiolib::IdentifyRecord::Parse(reinterpret_cast<const uint8_t*>(received[0].payload.data()),
                                                 received[0].payload.size(), identify));
    EXPECT_EQ(identify.clientId, kHandlerOwnClientId);
    EXPECT_EQ(received[1].type, rdhelper::CMD_REQUESTKEEPALIVE2);

    // The identify comes back in a GET answer; the ping then makes the same round trip.
    ASSERT_TRUE(Eventually([&] { return Logged("Router Pong Received with following Hops: 123456789 900000001") == 1; }));
    EXPECT_EQ(session->GetClientID(), FakeRouter::kRouterClientId);
    EXPECT_EQ(callbacks.Calls(), (std::vector<std::string>{"connected", "identified"}));
    // Exactly one, because the pong was received and the clock stands still, so the next ping is
    // not yet due.
    EXPECT_EQ(router.CommandsOf(rdhelper::CMD_BUDDY).size(), 1u);
    for (const FakeRouter::Received& command : router.Commands())
        EXPECT_EQ(command.link, 0u) << "every request of the session belongs to one link";
}

TEST_F(KeepAliveOverTunnelTest, ABrokenTunnelLinkEndsTheCarrier)
{
    Connect();
    // Two callbacks mean connected and identified. Breaking the link earlier could leave
    // "identified" out of the list compared below.
    ASSERT_TRUE(Eventually([&] { return callbacks.Calls().size() == 2; }));
    router.WaitForLink()->Break();
    EXPECT_TRUE(router.WaitForLinkEnd());
    ASSERT_TRUE(Eventually([&] { return session->IsEnded(); }));
    rdtest::SettleStrand(session->GetStrand());
    EXPECT_EQ(callbacks.Calls(), (std::vector<std::string>{"connected", "identified", "ended"}));
}

// Covers a session that never gets a connection. The failure callback is the last one such a
// handler may make, whatever is reported to it later.
TEST_F(KeepAliveHandlerTest, AFailedConnectReportsOnceAndDropsTheOtherCallbacks)
{
    OnStrand([&] { handler->HandleKeepAliveConnect(rdasiolib::ConnectResult_Failed, session); });
    EXPECT_EQ(Logged("!  CProcessCommandHandlerKeepAlive[" + std::to_string(session->GetInstanceID()) +
                     "]::HandleKeepAliveConnect(): Connect to KeepAliveServer failed"),
              1);
    // Neither a late success nor the end reports again; a success without a carrier sends nothing.
    OnStrand([&] {
        // Both calls go straight to the handler, as if the events came late. The success finds no
        // carrier and logs that the session is ending; the end must stay silent because the
        // failure was already reported.
        handler->HandleKeepAliveConnect(rdasiolib::ConnectResult_Connected, session);
        handler->RemoteSessionEnded(nullptr, true);
    });
    EXPECT_EQ(Logged("HandleKeepAliveConnect(): RemoteSession is already ending"), 1);
    EXPECT_EQ(callbacks.Calls(), (std::vector<std::string>{"connect failed"}));
}

// Feeds six payloads to the relay: two valid for a known client, three malformed, and one valid
// for a client without a session. Together they show each outcome of the integrity check and of
// the route lookup.
TEST_F(KeepAliveHandlerTest, RoutedCommandsGoToTheTargetsKeepAliveSessionOrAreAnsweredWithNoRoute)
{
    constexpr uint32_t kTarget = 4711;
    auto target = std::make_shared<RelayTarget>();
    target->setClientID(kTarget);
    rdasiolib::RemoteSessionManager::AddRemoteSession(target);
    auto channel = std::make_shared<RecordingKeepAliveChannel>();
    rdasiolib::CKeepAliveChannel::SetInstance(channel);
    // No identify is exchanged here, so the ID is set by hand; the no-route answer is addressed to
    // it.
    session->setClientID(FakeRouter::kRouterClientId);
    auto* statistics = rdasiolib::CAsioStatistics::GetInstance();
    // The counters are shared by the whole process, so only the difference to these starting
    // values says something about this test.
    const uint64_t receivedBefore = statistics->GetTotal(rdasiolib::CAsioStatistics::Total_ReceivedRouteCmdToClient);
    const uint64_t failedBefore = statistics->GetTotal(rdasiolib::CAsioStatistics::Total_RelayRouteCmdToClientFailed);

    OnStrand([&] {
        // In order: 10 bytes and 8 bytes, both as announced; 11 bytes where 10 are announced; 9
        // where 10 are announced; 7, less than the 8-byte header; and a correct one for client
        // 4712, which nobody registered.
        for (const std::string& payload :
             {RouteCmdToClient(kTarget, 16, "ab"), RouteCmdToClient(kTarget, 17, ""),
              RouteCmdToClient(kTarget, 18, "ab", 1), RouteCmdToClient(kTarget, 19, "ab").substr(0, 9),
              std::string(7, '\0'), RouteCmdToClient(kTarget + 1, 0x2E, "xyz")})
            handler->CmdRouteCmdToClient(HandlerCommand(rdhelper::CMD_ROUTE_CMD_TO_CLIENT, payload),
                                         rdhelper::CarrierType::Router, {});
    });
    // Taken out of the shared registry before the checks, because a failing ASSERT leaves the test
    // early and would skip a removal placed further down.
    rdasiolib::RemoteSessionManager::RemoveRemoteSession(target);

    // An empty inner payload is relayed; one byte more or less than announced is refused alike.
    EXPECT_EQ(target->Sent(), (std::vector<std::string>{"16 ab @1003", "17  @1003"}));
    EXPECT_EQ(Logged("!! CProcessCommandHandlerKeepAlive[" + std::to_string(session->GetInstanceID()) +
                     "]::CmdRouteCmdToClientCheckIntegrity(): command is too short for length"),
              2);
    EXPECT_EQ(Logged("CmdRouteCmdToClientCheckIntegrity(): command is too short for struct"), 1);
    EXPECT_EQ(Logged("CmdRouteCmdToClientNoRoute(): No KeepAliveConnection for client: 4712"), 1);
    // Only payloads that pass the integrity check count as received: types 16, 17 and 0x2E. Of
    // these, just the last fails for lack of a route.
    EXPECT_EQ(statistics->GetTotal(rdasiolib::CAsioStatistics::Total_ReceivedRouteCmdToClient) - receivedBefore, 3u);
    EXPECT_EQ(statistics->GetTotal(rdasiolib::CAsioStatistics::Total_RelayRouteCmdToClientFailed) - failedBefore, 1u);

    // The answer for the client without route: back to the router's client, from this one.
    const auto sent = channel->Sent();
    ASSERT_EQ(sent.size(), 1u);
    // Not kept for the next connection: the router that asked is on this one.
    EXPECT_EQ(sent[0].second, 0u);
    const CCommand& answer = sent[0].first;
    ASSERT_EQ(answer.GetType(), rdhelper::CMD_BUDDY);
    const std::string bytes(reinterpret_cast<const char*>(answer.GetData()), answer.GetLength());
    // The answer starts with a 24-byte routing prefix: 1 in the first byte, the receiver's ID at
    // offset 4, the sender's at 8 and zeros from 12 to 23. The record itself follows.
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(U32At(bytes, 4), FakeRouter::kRouterClientId);
    EXPECT_EQ(U32At(bytes, 8), kHandlerOwnClientId);
    EXPECT_EQ(bytes.substr(12, 12), std::string(12, '\0'));
    rdhelper::BCommand record;
    // Skips the 24-byte prefix; only the rest is a serialized record.
    record.Deserialize(answer.GetData() + 24, int32_t(answer.GetLength() - 24));
    EXPECT_EQ(record.GetType(), 34);
    EXPECT_EQ(record.GetParamU8(rdhelper::BCommand::ParamCommandClass).value, 3);
    // The parameters tell the router what failed: 1 is this client, 2 the client that could not be
    // reached, 3 the type of the inner command and 4 its payload, returned unchanged.
    EXPECT_EQ(record.GetParamU32(1).value, kHandlerOwnClientId);
    EXPECT_EQ(record.GetParamU32(2).value, kTarget + 1);
    EXPECT_EQ(record.GetParamU8(3).value, 0x2E);
    EXPECT_EQ(record.GetParam(4),
              (rdhelper::ByteArrayTuple{3, std::shared_ptr<uint8_t[]>(new uint8_t[3]{'x', 'y', 'z'})}));
}

} // namespace

namespace {

// Makes a pong record with the given hops, to be passed directly to the handler without routing
// prefix or serialization. An empty list is allowed and is used for the router-command variant.
rdhelper::BCommand Pong(const std::vector<uint32_t>& hops)
{
    rdhelper::BCommand pong(CProcessCommandHandlerKeepAlive::kTypePingRouter,
                            CProcessCommandHandlerKeepAlive::kClassAccount);
    // The value 2 marks the record as a pong.
    pong.SetParamU32(CProcessCommandHandlerKeepAlive::PingRouterParam_Type, 2);
    // Each hop becomes a four-byte little-endian element; hop 4, for example, is 04 00 00 00.
    pong.AddParamVector(CProcessCommandHandlerKeepAlive::PingRouterParam_Hops, hops, [](uint32_t hop) {
        rdhelper::ByteArrayTuple bytes = rdhelper::ByteArrayTuple::Allocate(4);
        rdhelper::WriteLittleEndian(bytes.data.get(), hop);
        return bytes;
    });
    return pong;
}

// The session already has the router's ID, 900000001. Three identifies must be refused: an empty
// one, one of 19 bytes, and a well-formed one whose ID, 900000002, does not match the session's.
TEST_F(KeepAliveHandlerTest, ARefusedIdentifyChangesNothingAndARepeatedOneStartsNoSecondPing)
{
    session->setClientID(FakeRouter::kRouterClientId);
    rdasiolib::IdentifyRecord other;
    other.clientId = FakeRouter::kRouterClientId + 1;
    const auto otherBytes = other.ToBytes();
    const CCommand refused[] = {HandlerCommand(rdhelper::CMD_IDENTIFY, ""), HandlerCommand(rdhelper::CMD_IDENTIFY, std::string(19, 'x')),
                                CCommand(rdhelper::CMD_IDENTIFY, otherBytes.data(), uint32_t(otherBytes.size()))};
    OnStrand([&] {
        for (const CCommand& command : refused)
            handler->ReceiveCmdIdentify(command, rdhelper::CarrierType::Router, {});
    });
    // Without a carrier a ping that starts says so in the log.
    EXPECT_EQ(Logged("StartRouterPing()"), 0);
    EXPECT_TRUE(callbacks.Calls().empty());

    // Three valid identifies in a row: the first starts the ping and calls the callback, and the
    // two repeats must do neither.
    OnStrand([&] {
        for (int i = 0; i < 3; ++i)
            handler->ReceiveCmdIdentify(FakeRouter::IdentifyCommand(), rdhelper::CarrierType::Router, {});
    });
    EXPECT_EQ(Logged("StartRouterPing()"), 1);
    EXPECT_EQ(callbacks.Calls(), (std::vector<std::string>{"identified"}));
}

// Each command routed to a client without route makes one warning: a router that sends thousands
// gets the first few logged and the rest summarised when the session goes.
TEST_F(KeepAliveHandlerTest, NoRouteWarningsOfOneRouterAreSummarisedBeyondTheFirstFew)
{
    auto channel = std::make_shared<RecordingKeepAliveChannel>();
    rdasiolib::CKeepAliveChannel::SetInstance(channel);
    OnStrand([&] {
        for (int i = 0; i < 100; ++i)
            handler->CmdRouteCmdToClient(HandlerCommand(rdhelper::CMD_ROUTE_CMD_TO_CLIENT, RouteCmdToClient(4712, 16, "ab")),
                                         rdhelper::CarrierType::Router, {});
    });
    // The limit applies to the log lines only; the router needs an answer to each command.
    EXPECT_EQ(channel->Sent().size(), 100u) << "every one is still answered";
    // Read from the limiter instead of written as a number, so the expected counts follow if the
    // limit changes. The clock stands still, so all 100 warnings fall into one window.
    const int logged = int(rdhelper::LogRepeatLimiter::kLinesPerWindow);
    EXPECT_EQ(Logged("!  CProcessCommandHandlerKeepAlive[" + std::to_string(session->GetInstanceID()) +
                     "]::CmdRouteCmdToClientNoRoute(): No KeepAliveConnection for client: 4712"),
              logged);
    // The ID is saved first because the summary line names it and is written only while the
    // session is being destroyed.
    const uint64_t id = session->GetInstanceID();
    // The session owns the handler, so the plain pointer is cleared before it would dangle. The
    // reset must drop the last reference, or the summary would not be written yet.
    handler = nullptr;
    session.reset();
    EXPECT_EQ(Logged("!  IProcessCommandHandler[" + std::to_string(id) + "]: CmdRouteCmdToClientNoRoute(): No "
                     "KeepAliveConnection for client repeated " + std::to_string(100 - logged) + " more times"),
              1);
}

// Three hops are still within the limit and logged as a normal pong; four give the error line.
TEST_F(KeepAliveHandlerTest, PongsListingMoreThanThreeHopsAreLoggedAsErrorsAndStillScheduleTheNextPing)
{
    session->setClientID(FakeRouter::kRouterClientId);
    OnStrand([&] {
        handler->CmdPingRouter(Pong({1, 2, 3}));
        handler->CmdPingRouter(Pong({1, 2, 3, 4}));
    });
    EXPECT_EQ(Logged("CmdPingRouter: Router Pong Received with following Hops: 1 2 3, Time"), 1);
    EXPECT_EQ(Logged("!!!CProcessCommandHandlerKeepAlive[" + std::to_string(session->GetInstanceID()) +
                     "]::CmdPingRouter(): More than 3 Hops to Router. Cancel Connection. ClientID: 900000001"),
              1);
    // The next ping falls due; this session has no carrier, so it goes no further.
    Pass(30 * kMinute);
    EXPECT_EQ(Logged("!! CProcessCommandHandlerKeepAlive[" + std::to_string(session->GetInstanceID()) +
                     "]::StartRouterPing(): RemoteSession is already ending"),
              1);
}

// Here the pong comes as a router command with an acknowledgement. It must be confirmed once with
// success and have the same effect on the schedule as a pong received through CmdPingRouter().
TEST_F(KeepAliveHandlerTest, APongAsRouterCommandIsAcknowledgedAndSchedulesTheNextPing)
{
    // Declared before the record, so it outlives the acknowledgement that writes to it by
    // reference.
    std::vector<rdrcmd::AckResult> sent;
    rdasiolib::RouterCmdRecord record;
    record.senderId = FakeRouter::kRouterClientId;
    record.command = Pong({});
    record.ack = rdhelper::CRCmdAck::Create(
        [&sent](rdhelper::CRCmdAck::TContent& content) { sent.push_back(content.result); });
    OnStrand([&] { handler->RCmdPingRouterResponse(record); });
    EXPECT_EQ(sent, std::vector<rdrcmd::AckResult>{rdrcmd::AckResult_Success});
    EXPECT_EQ(Logged("RCmdPingRouter: Router Pong received from 900000001, Time"), 1);
    // One millisecond before the period ends no ping may have started; the next step completes the
    // 30 minutes. As there is no carrier, the start shows only as a log line.
    Pass(30 * kMinute - 1);
    EXPECT_EQ(Logged("StartRouterPing(): RemoteSession is already ending"), 0);
    Pass(1);
    EXPECT_EQ(Logged("StartRouterPing(): RemoteSession is already ending"), 1);
}

} // namespace
