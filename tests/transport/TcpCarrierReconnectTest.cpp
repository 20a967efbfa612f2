#include "transport/TcpCarrier.h"

#include "core/BitScramble.h"
#include "core/CCommand.h"
#include "ipc/CIOService.h"
#include "ipc/TcpSocketHolder.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"
#include "support/Eventually.h"
#include "support/HexBytes.h"
#include "support/RawLoopback.h"
#include "support/StrandWork.h"
#include "support/TcpConnectionFixture.h"
#include "transport/CAsioStatistics.h"
#include "transport/CTcpConnection.h"
#include "transport/ConnectionContainer.h"
#include "transport/IProcessCommandHandler.h"
#include "transport/ReconnectToSessionRecord.h"
#include "transport/RemoteSession.h"
#include "transport/RemoteSessionManager.h"

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using rdasiolib::Carrier;
using rdasiolib::CarrierReconnectLogic;
using rdasiolib::CTcpConnection;
using rdasiolib::IConnection;
using rdasiolib::RemoteSession;
using rdasiolib::TcpCarrier;
using rdhelper::CCommand;
using rdtest::Eventually;
using rdtest::RawListener;
using rdtest::RawSocket;

constexpr uint16_t kReconnectData = 90;
constexpr uint16_t kRequest = rdhelper::CMD_RECONNECT_TO_SESSION;
constexpr uint16_t kAnswer = rdhelper::CMD_RECONNECT_TO_SESSION_ANSWER;
constexpr uint16_t kBeep = rdhelper::CMD_KEEPALIVEBEEP;
constexpr uint16_t kRandomPart = 0x1234;
constexpr uint32_t kPartnerClientId = 4711;

// Session numbers of the process-wide register differ from test to test.
uint32_t NextSessionNumber()
{
    static std::atomic<uint32_t> next{RemoteSession::kFirstSessionID + 0x10000};
    return next += 0x101;
}

// One command as it went over the wire, payload in the clear.
struct ReconnectFrame {
    uint16_t type = 0;
    uint32_t number = 0;
    uint32_t ack = 0;
    std::string payload;
    bool operator==(const ReconnectFrame&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ReconnectFrame& frame)
{
    return out << "{" << frame.type << " #" << frame.number << " ack " << frame.ack << " '" << frame.payload << "'}";
}

ReconnectFrame Data(uint32_t number, const std::string& payload) { return {kReconnectData, number, 0, payload}; }

std::string Little(uint64_t value, int width)
{
    std::string bytes;
    for (int i = 0; i < width; ++i)
        bytes += char(value >> (8 * i));
    return bytes;
}

uint64_t ReadLittleEndianAt(const std::string& bytes, std::size_t at, int width)
{
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | uint8_t(bytes[at + i]);
    return value;
}

// A numbered-command header as a partner writes it; numbered when the frame has a number.
std::string Encode(const ReconnectFrame& frame)
{
    std::string payload(frame.payload.size(), '\0');
    CCommand(frame.type, reinterpret_cast<const uint8_t*>(frame.payload.data()), uint32_t(frame.payload.size()))
        .WritePayload(reinterpret_cast<uint8_t*>(payload.data()));
    const uint32_t flags = (frame.number ? CCommand::FlagNumbered : 0) | CCommand::FlagAckValid;
    return Little(CCommand::V2Magic, 2) + Little(frame.type, 2) + Little(payload.size(), 4) + Little(frame.number, 4) +
           Little(frame.ack, 4) + Little(flags, 4) + Little(CCommand::V2HeaderSize, 4) + payload;
}

// The next command from the socket; the acknowledgement number is kept only when asked for.
ReconnectFrame ReadReconnectFrame(const RawSocket& socket, bool withAck = false)
{
    const std::string header = socket.Receive(CCommand::V2HeaderSize);
    if (header.size() != CCommand::V2HeaderSize || ReadLittleEndianAt(header, 0, 2) != CCommand::V2Magic)
        return {0, 0, 0, "<no frame>"};
    ReconnectFrame frame;
    frame.type = uint16_t(ReadLittleEndianAt(header, 2, 2));
    frame.number = uint32_t(ReadLittleEndianAt(header, 8, 4));
    frame.ack = withAck ? uint32_t(ReadLittleEndianAt(header, 12, 4)) : 0;
    const std::string wire = socket.Receive(ReadLittleEndianAt(header, 4, 4));
    frame.payload = wire;
    if (CCommand::IsScrambledType(frame.type))
        rdhelper::BitDescrambleCopy(reinterpret_cast<const uint8_t*>(wire.data()),
                                    reinterpret_cast<uint8_t*>(frame.payload.data()), uint32_t(wire.size()));
    return frame;
}

std::vector<ReconnectFrame> ReadFrames(const RawSocket& socket, std::size_t count)
{
    std::vector<ReconnectFrame> frames;
    while (frames.size() < count)
        frames.push_back(ReadReconnectFrame(socket));
    return frames;
}

std::string RequestPayload(uint16_t randomPart, uint32_t number)
{
    const auto bytes = rdasiolib::ReconnectToSessionRecord{randomPart, number}.ToBytes();
    return std::string(bytes.begin(), bytes.end());
}

std::string AnswerPayload(uint16_t result)
{
    const auto bytes = rdasiolib::ReconnectToSessionAnswerRecord::ToBytes(result);
    return std::string(bytes.begin(), bytes.end());
}

uint64_t ReconnectsTotal()
{
    return rdasiolib::CAsioStatistics::GetInstance()->GetTotal(rdasiolib::CAsioStatistics::Total_Reconnects);
}

// What the sessions of one test tell their handlers, and how those handlers decide.
struct Script {
    std::atomic<bool> mayReconnect{true};
    std::atomic<bool> acceptPeer{true};
    std::atomic<int> reconnectStarted{0};
    std::atomic<int> reconnectSucceeded{0};
    std::atomic<int> waitingForReconnect{0};
    std::atomic<int> reattached{0};
    std::mutex lock;
    std::vector<std::string> routed;

    std::vector<std::string> Routed()
    {
        std::lock_guard held(lock);
        return routed;
    }
};

// Routes the reconnect request to its carrier, which this system's own handlers never do.
class ServingHandler : public rdasiolib::IProcessCommandHandler {
public:
    ServingHandler(RemoteSession& session, std::shared_ptr<Script> script)
        : IProcessCommandHandler(session), m_Script(std::move(script))
    {
    }
    void CmdReconnectToSession(const CCommand& command, CarrierType carrier, const Ack&) override
    {
        if (const std::shared_ptr<Carrier> found = GetRemoteSession().GetCarrierByIndex(uint32_t(carrier)))
            found->ProcessReconnectToSession(command);
    }
    void ProcessRoutedData(const CCommand& command, CarrierType) override
    {
        std::lock_guard held(m_Script->lock);
        m_Script->routed.emplace_back(reinterpret_cast<const char*>(command.GetData()), command.GetLength());
    }
    bool MayReconnect() override { return m_Script->mayReconnect; }
    bool AcceptPeerAddress(uint32_t, CarrierType) override { return m_Script->acceptPeer; }
    void ReconnectStarted() override { ++m_Script->reconnectStarted; }
    void ReconnectSucceeded() override { ++m_Script->reconnectSucceeded; }
    void WaitingForReconnect() override { ++m_Script->waitingForReconnect; }
    void ConnectionReattached(bool reattached) override { m_Script->reattached += reattached ? 1 : 0; }

private:
    const std::shared_ptr<Script> m_Script;
};

// A session with a TCP carrier over one connection, speaking numbered commands.
struct EndOfCarrier {
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<RemoteSession> session;
    std::shared_ptr<TcpCarrier> carrier;
    std::shared_ptr<CTcpConnection> connection;

    EndOfCarrier(RemoteSession::Direction direction, RemoteSession::RemoteSessionType type)
    {
        rdasiolib::RemoteSessionHandlerFactories factories;
        factories.processCommandHandler = [script = script](RemoteSession& made) {
            return std::make_unique<ServingHandler>(made, script);
        };
        factories.carrierProducerContainer = [](RemoteSession&) { return nullptr; };
        session = std::make_shared<RemoteSession>(direction, factories);
        session->setSessionType(type);
        session->AddPartnerFlags(RemoteSession::kPartnerFlagCommandsV2);
        carrier = std::make_shared<TcpCarrier>(session, session->GetStrand());
        session->AddCarrier(carrier);
        connection = std::make_shared<CTcpConnection>(IConnection::PortIndex5938, IConnection::Tcp);
        connection->setRemoteSession(carrier);
        carrier->AddConnection(connection, session->GetReadBufferSize());
    }
    // The session ID as both ends exchanged it, with a partner that may reconnect.
    void Exchanged(uint32_t number, bool registered)
    {
        if (registered)
            rdasiolib::RemoteSessionManager::AddRemoteSession(session);
        session->SetSessionID(number, kRandomPart);
        session->SetSessionIDExchanged(true);
        session->AddPartnerFlags(RemoteSession::kPartnerFlagReconnect);
        session->setClientID(kPartnerClientId);
    }
    // Takes over the listener's next accepted socket.
    void Accept(const RawListener& listener)
    {
        RawSocket accepted = listener.Accept();
        connection->GetSocket().socket.assign(boost::asio::ip::tcp::v4(), dup(accepted.Get()));
        connection->HandleAccept();
    }
    void Connect(uint16_t port)
    {
        ASSERT_EQ(rdtest::ConnectToLoopback(*connection, port), rdasiolib::ConnectResult_Connected);
        connection->StartReading();
    }
    template <class Value>
    Value OnStrand(const std::function<Value()>& read)
    {
        Value value{};
        rdtest::RunOnStrand(session->GetStrand(), [&] { value = read(); });
        return value;
    }
    Carrier::SendState State()
    {
        return OnStrand<Carrier::SendState>([this] { return carrier->GetSendState(); });
    }
    uint32_t Attempts()
    {
        return OnStrand<uint32_t>([this] { return carrier->GetReconnectLogic().GetAttemptCount(); });
    }
    bool Reconnecting()
    {
        return OnStrand<bool>([this] { return carrier->GetReconnectLogic().IsReconnecting(); });
    }
    bool HasRouterCarrier() { return session->GetCarrierByIndex(RemoteSession::kRouterSlot) == carrier; }
    void Send(const std::string& payload)
    {
        session->SendCmd(CCommand(kReconnectData, reinterpret_cast<const uint8_t*>(payload.data()), uint32_t(payload.size())),
                         {}, {}, RemoteSession::kActiveCarrierSelector);
    }
    void Finish()
    {
        session->EndAllCarriers(true);
        rdtest::SettleStrand(session->GetStrand());
    }
};

class ReconnectTest : public ::testing::Test {
protected:
    // Every connection of the test has closed before the next test starts (or the process ends).
    void TearDown() override
    {
        for (EndOfCarrier* end : ends)
            end->Finish();
        for (EndOfCarrier* end : ends)
            EXPECT_TRUE(Eventually([end] { return end->carrier->GetConnectionCount() == 0; }));
    }
    void Pass(uint64_t milliseconds)
    {
        clock.Advance(milliseconds);
        rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
        for (EndOfCarrier* end : ends)
            rdtest::SettleStrand(end->session->GetStrand());
    }
    EndOfCarrier& Track(EndOfCarrier& end)
    {
        ends.push_back(&end);
        return end;
    }

    rdplatform::ScopedManualClock clock;
    std::vector<EndOfCarrier*> ends;
    const uint32_t number = NextSessionNumber();
};

// The client against a serving peer that writes and reads raw bytes.
class ClientReconnectTest : public ReconnectTest {
protected:
    void SetUp() override
    {
        Track(client);
        client.Exchanged(number, false);
        client.Connect(listener->Port());
        first = listener->Accept();
    }
    // The graceful stop of the client's connection waits for the peer to close. The listener goes
    // first: a client that saw its connection end would otherwise connect again at once into the
    // listener's backlog, where nobody ever closes it.
    void TearDown() override
    {
        listener.reset();
        first.Reset();
        second.Reset();
        ReconnectTest::TearDown();
    }
    // The first connection goes: the client connects again at once and asks, with the number of
    // the last command it received, to be reattached.
    void KillAndExpectRequest(uint32_t lastReceived)
    {
        first.Reset();
        second = listener->Accept();
        const ReconnectFrame request = ReadReconnectFrame(second, true);
        EXPECT_EQ(request, (ReconnectFrame{kRequest, 0, lastReceived, rdtest::FromHex("08 00 34 12") + Little(number, 4)}));
    }

    EndOfCarrier client{RemoteSession::Dir_Outgoing, RemoteSession::SessionType_KeepAliveConnection};
    std::optional<RawListener> listener{std::in_place};
    RawSocket first;
    RawSocket second;
};

TEST_F(ClientReconnectTest, AttemptsWaitZeroOneFourThenFiveSecondsAndTheTwentyFourthIsRefused)
{
    // Nobody listens any more: every attempt is refused at once and the carrier tries again.
    listener.reset();
    first.Reset();
    ASSERT_TRUE(Eventually([&] { return client.script->reconnectStarted == 2; })) << "the second wait armed";
    EXPECT_EQ(client.Attempts(), 1u) << "the first attempt does not wait";
    const uint64_t waits[] = {1000, 4000, 5000, 5000};
    uint32_t attempts = 1;
    for (const uint64_t wait : waits) {
        Pass(wait - 1);
        EXPECT_EQ(client.Attempts(), attempts) << "before the wait of " << wait << " ms has passed";
        Pass(1);
        EXPECT_EQ(client.Attempts(), ++attempts);
        ASSERT_TRUE(Eventually([&] { return client.script->reconnectStarted == int(attempts) + 1; }));
    }
    while (attempts < CarrierReconnectLogic::kLastAttemptIndex + 1) {
        Pass(5000);
        EXPECT_EQ(client.Attempts(), ++attempts);
        if (attempts <= CarrierReconnectLogic::kLastAttemptIndex) {
            ASSERT_TRUE(Eventually([&] { return client.script->reconnectStarted == int(attempts) + 1; }));
        }
    }
    // The 23rd attempt failed too: no 24th starts and the carrier ends.
    ASSERT_TRUE(Eventually([&] { return !client.HasRouterCarrier(); }));
    EXPECT_EQ(client.script->reconnectStarted, 23);
    EXPECT_TRUE(client.carrier->IsEnding());
}

TEST_F(ClientReconnectTest, AnEndedCarrierMakesNoAttemptWhenItsWaitRunsOut)
{
    listener.reset();
    first.Reset();
    ASSERT_TRUE(Eventually([&] { return client.script->reconnectStarted == 2; }));
    client.Finish();
    Pass(1000);
    EXPECT_EQ(client.Attempts(), 1u);
    EXPECT_EQ(client.script->reconnectStarted, 2);
}

TEST_F(ClientReconnectTest, AnswerReattachedResendsTheUnacknowledgedWithTheirOldNumbersAndTheStreamGoesOn)
{
    for (const char* payload : {"c1", "c2", "c3"})
        client.Send(payload);
    EXPECT_EQ(ReadFrames(first, 3), (std::vector<ReconnectFrame>{Data(1, "c1"), Data(2, "c2"), Data(3, "c3")}));
    // The partner's command acknowledges c1.
    first.Send(Encode({kReconnectData, 1, 1, "s1"}));
    ASSERT_TRUE(Eventually([&] { return client.script->Routed().size() == 1; }));
    ASSERT_TRUE(Eventually([&] { return client.State().SendCacheCount == 2; }));

    KillAndExpectRequest(1);
    client.Send("c4");
    rdtest::SettleStrand(client.session->GetStrand());
    EXPECT_TRUE(client.Reconnecting()) << "c4 waits for the answer";

    // The answer acknowledges c2; c3 goes again with its number, then the held-back c4.
    second.Send(Encode({kAnswer, 0, 2, AnswerPayload(1)}));
    EXPECT_EQ(ReadFrames(second, 2), (std::vector<ReconnectFrame>{Data(3, "c3"), Data(4, "c4")}));
    EXPECT_FALSE(client.Reconnecting());
    EXPECT_EQ(client.Attempts(), 0u);
    EXPECT_EQ(client.State().TotalReconnectCount, 1u);
    EXPECT_EQ(client.script->reconnectSucceeded, 1);

    second.Send(Encode({kReconnectData, 2, 4, "s2"}));
    ASSERT_TRUE(Eventually([&] { return client.script->Routed().size() == 2; }));
    EXPECT_EQ(client.script->Routed(), (std::vector<std::string>{"s1", "s2"}));
    client.Send("c5");
    EXPECT_EQ(ReadReconnectFrame(second), Data(5, "c5"));
}

class RefusedAnswerTest : public ClientReconnectTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(RefusedAnswerTest, EndsTheCarrier)
{
    client.Send("c1");
    EXPECT_EQ(ReadReconnectFrame(first), Data(1, "c1"));
    KillAndExpectRequest(0);
    second.Send(Encode({kAnswer, 0, 0, AnswerPayload(GetParam())}));
    ASSERT_TRUE(Eventually([&] { return !client.HasRouterCarrier(); }));
    EXPECT_TRUE(second.WaitForEnd());
    EXPECT_EQ(client.script->reconnectSucceeded, 0);
}

INSTANTIATE_TEST_SUITE_P(Results, RefusedAnswerTest, ::testing::Values(uint16_t(2), uint16_t(0), uint16_t(7)));

// The serving side: the old session's carrier lost the partner's connection and waits; the
// partner's new connection arrives as a temporary session of its own.
class ServingReconnectTest : public ReconnectTest {
protected:
    void SetUp() override
    {
        Track(server);
        server.Exchanged(number, true);
        first = RawSocket::Connect(listener.Port());
        server.Accept(listener);
        first.Send(Encode({kReconnectData, 1, 0, "k1"}));
        for (const char* payload : {"s1", "s2", "s3"})
            server.Send(payload);
        EXPECT_EQ(ReadFrames(first, 3), (std::vector<ReconnectFrame>{Data(1, "s1"), Data(2, "s2"), Data(3, "s3")}));
        ASSERT_TRUE(Eventually([&] { return server.State().LastCmdReceived == 1; }));
        first.Reset();
        ASSERT_TRUE(Eventually([&] { return server.script->waitingForReconnect == 1; }));
        reconnectsBefore = ReconnectsTotal();
    }
    // A new connection from the partner, taken by a temporary session, with the request written.
    RawSocket Request(const std::string& payload, uint32_t ackNumber)
    {
        RawSocket socket = RawSocket::Connect(listener.Port());
        auto temporary = std::make_unique<EndOfCarrier>(RemoteSession::Dir_Incoming, RemoteSession::SessionType_Unknown);
        temporary->Accept(listener);
        socket.Send(Encode({kRequest, 0, ackNumber, payload}));
        temporaries.push_back(std::move(temporary));
        Track(*temporaries.back());
        return socket;
    }
    void ExpectStillWaiting()
    {
        EXPECT_EQ(server.carrier->GetConnectionCount(), 0u);
        EXPECT_TRUE(server.Reconnecting());
        EXPECT_EQ(server.State().TotalReconnectCount, 0u);
        EXPECT_EQ(ReconnectsTotal(), reconnectsBefore);
    }

    EndOfCarrier server{RemoteSession::Dir_Incoming, RemoteSession::SessionType_RoutingSession};
    RawListener listener;
    RawSocket first;
    std::vector<std::unique_ptr<EndOfCarrier>> temporaries;
    uint64_t reconnectsBefore = 0;
};

TEST_F(ServingReconnectTest, ReattachAnswersFirstThenResendsTheUnacknowledgedWithTheirNumbersThenBeeps)
{
    server.Send("s4");
    rdtest::SettleStrand(server.session->GetStrand());
    // The request acknowledges s1.
    RawSocket second = Request(RequestPayload(kRandomPart, number), 1);
    EXPECT_EQ(ReadFrames(second, 5), (std::vector<ReconnectFrame>{{kAnswer, 0, 0, AnswerPayload(1)},
                                                          Data(2, "s2"),
                                                          Data(3, "s3"),
                                                          Data(4, "s4"),
                                                          {kBeep, 5, 0, ""}}));
    ASSERT_TRUE(Eventually([&] { return server.script->reattached == 1; }));
    EXPECT_EQ(server.carrier->GetConnectionCount(), 1u);
    EXPECT_FALSE(server.Reconnecting());
    EXPECT_EQ(server.State().TotalReconnectCount, 1u);
    EXPECT_EQ(ReconnectsTotal(), reconnectsBefore + 1);
    const EndOfCarrier& temporary = *temporaries.back();
    EXPECT_TRUE(temporary.carrier->IsEnding()) << "the temporary session has delivered its connection";
    EXPECT_EQ(server.carrier->GetConnectionContainerBase()->GetFirstConnection()->GetReadChunkSize(),
              uint32_t(RemoteSession::kReadSizeDefault))
        << "read with the size of the temporary session";

    // The stream goes on with the old numbers: k1 again is a duplicate, k2 is new.
    second.Send(Encode({kReconnectData, 1, 5, "k1"}) + Encode({kReconnectData, 2, 5, "k2"}));
    ASSERT_TRUE(Eventually([&] { return server.script->Routed().size() == 2; }));
    EXPECT_EQ(server.script->Routed(), (std::vector<std::string>{"k1", "k2"}));
}

TEST_F(ServingReconnectTest, RequestsThatDoNotProveTheSessionAreAnsweredRefusedAndLeaveItWaiting)
{
    struct Row {
        const char* what;
        std::string payload;
        bool mayReconnect;
        bool acceptPeer;
    };
    const Row rows[] = {
        {"unknown number", RequestPayload(kRandomPart, number + 1), true, true},
        {"wrong random part", RequestPayload(kRandomPart + 1, number), true, true},
        {"too short", RequestPayload(kRandomPart, number).substr(0, 7), true, true},
        {"handler leaves reconnects off", RequestPayload(kRandomPart, number), false, true},
        {"handler refuses the new address", RequestPayload(kRandomPart, number), true, false},
    };
    for (const Row& row : rows) {
        server.script->mayReconnect = row.mayReconnect;
        server.script->acceptPeer = row.acceptPeer;
        RawSocket socket = Request(row.payload, 1);
        EXPECT_EQ(ReadReconnectFrame(socket), (ReconnectFrame{kAnswer, 0, 0, AnswerPayload(2)})) << row.what;
        ExpectStillWaiting();
    }
    EXPECT_EQ(server.carrier->GetRefusedReattachRequests(), 2u) << "the wrong random part and the refused address";
}

TEST_F(ServingReconnectTest, AfterFiveRefusedGuessesEvenTheRightRequestIsRefused)
{
    for (uint32_t guess = 1; guess <= TcpCarrier::kMaxRefusedReattachRequests; ++guess) {
        RawSocket socket = Request(RequestPayload(uint16_t(kRandomPart + guess), number), 1);
        EXPECT_EQ(ReadReconnectFrame(socket), (ReconnectFrame{kAnswer, 0, 0, AnswerPayload(2)}));
    }
    RawSocket socket = Request(RequestPayload(kRandomPart, number), 1);
    EXPECT_EQ(ReadReconnectFrame(socket), (ReconnectFrame{kAnswer, 0, 0, AnswerPayload(2)}));
    ExpectStillWaiting();
}

// Both ends are this system's: the client's connection breaks, it reconnects through the
// serving side's temporary session, and both streams go on without loss.
class BothEndsReconnectTest : public ReconnectTest {
protected:
    void SetUp() override
    {
        Track(client);
        Track(server);
        Track(temporary);
        client.Exchanged(number, false);
        server.Exchanged(number, true);
        client.Connect(listener.Port());
        server.Accept(listener);
    }

    RawListener listener;
    EndOfCarrier client{RemoteSession::Dir_Outgoing, RemoteSession::SessionType_KeepAliveConnection};
    EndOfCarrier server{RemoteSession::Dir_Incoming, RemoteSession::SessionType_RoutingSession};
    EndOfCarrier temporary{RemoteSession::Dir_Incoming, RemoteSession::SessionType_Unknown};
};

TEST_F(BothEndsReconnectTest, BothStreamsCarryOnAfterTheClientsConnectionBreaks)
{
    client.Send("up1");
    server.Send("down1");
    ASSERT_TRUE(Eventually([&] { return server.script->Routed().size() == 1 && client.script->Routed().size() == 1; }));

    client.connection->Close(false);
    temporary.Accept(listener);
    client.Send("up2");
    server.Send("down2");
    ASSERT_TRUE(Eventually([&] { return server.script->Routed().size() == 2 && client.script->Routed().size() == 2; }));
    EXPECT_EQ(server.script->Routed(), (std::vector<std::string>{"up1", "up2"}));
    EXPECT_EQ(client.script->Routed(), (std::vector<std::string>{"down1", "down2"}));
    EXPECT_EQ(client.State().TotalReconnectCount, 1u);
    EXPECT_EQ(server.State().TotalReconnectCount, 1u);
    EXPECT_EQ(client.script->reconnectSucceeded, 1);
    EXPECT_EQ(server.script->reattached, 1);
}

} // namespace
