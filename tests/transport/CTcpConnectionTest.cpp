#include "transport/CTcpConnection.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "ipc/CTcpProcessConnector.h"
#include "ipc/IpcFrame.h"
#include "support/ConnectorRecorder.h"
#include "support/DueTimers.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/TcpConnectionFixture.h"
#include "support/ThreadRuns.h"
#include "transport/AsioLibError.h"
#include "transport/ConnectionManager.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace rdasiolib;
using rdtest::Bytes;
using rdtest::Eventually;
using rdtest::HandlerResults;
using rdtest::RawListener;
using rdtest::RawSocket;
using rdtest::TcpConnectionPair;

namespace {

boost::asio::io_context& TcpService() { return *rdhelper::CIOService::GetIOService(); }

// An outgoing routing connection to a raw peer, connected and reading.
struct Connected : TcpConnectionPair {
    RawListener listener;
    Connected()
    {
        Attach(RemoteSession::Dir_Outgoing, RemoteSession::SessionType_KeepAliveConnection);
        EXPECT_EQ(ConnectOutgoing(listener), ConnectResult_Connected);
        connection->StartReading();
    }
    // Fills the peer's receive window so that later items stay queued.
    void Choke(HandlerResults& results)
    {
        connection->SendData(Bytes(std::string(16 << 20, 'x')), {results.Handler()});
        ASSERT_TRUE(Eventually([&] { return connection->GetSendQueueBytes() > 0 && connection->GetSendQueueCount() == 1; }));
    }
};

// A listening socket whose accept queue is full: further connects stay unanswered.
struct SilentListener {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    uint16_t port = 0;
    std::vector<RawSocket> fillers;
    SilentListener()
    {
        sockaddr_in address = RawSocket::Loopback(0);
        socklen_t length = sizeof address;
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(fd, 0);
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        address = RawSocket::Loopback(port);
        // Connects that the kernel leaves unanswered once the queue is full; they must not block.
        for (int i = 0; i < 3; ++i) {
            RawSocket filler(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            connect(filler.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
            fillers.push_back(std::move(filler));
        }
    }
    ~SilentListener() { close(fd); }
};

} // namespace

TEST(CTcpConnectionTest, ConnectsOverLoopbackAndCarriesBytesBothWays)
{
    Connected c;
    EXPECT_EQ(c.connection->GetRemoteIp(), 0x7f000001u);
    EXPECT_EQ(c.connection->GetRemotePort(), c.listener.Port());
    EXPECT_NE(c.connection->GetLocalPort(), 0);
    EXPECT_EQ(c.carrier->RemoteIp(), 0x7f000001u) << "the carrier learns the peer's address";
    EXPECT_TRUE(ConnectionManager::FindConnection(c.connection->GetConnectionId()) == nullptr)
        << "registering is the factory's job";

    c.peer.Send("hello over loopback");
    ASSERT_TRUE(c.carrier->WaitForReceived(19));
    EXPECT_EQ(c.carrier->Received(), "hello over loopback");

    HandlerResults results;
    c.connection->SendDataList({Bytes("one,"), Bytes("two,"), Bytes("three")}, results.Handler());
    EXPECT_EQ(c.peer.Receive(13), "one,two,three");
    ASSERT_TRUE(results.WaitFor(1));
    EXPECT_EQ(results.Results(), std::vector<boost::system::error_code>{{}}) << "only the last buffer has a handler";

    const IConnection::TrafficCounters counted = c.connection->GetAndResetTrafficCounters();
    EXPECT_EQ(counted, (IConnection::TrafficCounters{19, 13}));
    EXPECT_EQ(c.connection->GetAndResetTrafficCounters(), (IConnection::TrafficCounters{0, 0}));
}

TEST(CTcpConnectionTest, RefusedConnectFailsOnceAndCloses)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Info);
    TcpConnectionPair p;
    p.Attach(RemoteSession::Dir_Outgoing, RemoteSession::SessionType_RoutingSession);
    RawListener refusing(false);
    EXPECT_EQ(p.ConnectOutgoing(refusing), ConnectResult_Failed);
    ASSERT_TRUE(Eventually([&] { return p.carrier->Removed() == 1; }));
    EXPECT_TRUE(p.connection->IsClosing());
    EXPECT_TRUE(Eventually([&] { return p.connection->GetCarrier() == nullptr; }));
    EXPECT_EQ(p.connection->GetRemoteSession(), nullptr);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "HandleConnect(): Connect failed to dest-ip 127.0.0.1:"), 1);
}

TEST(CTcpConnectionTest, UnansweredConnectTimesOutAfterFiveSecondsOfTheTestClock)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Info);
    rdplatform::ScopedManualClock clock;
    SilentListener silent;
    TcpConnectionPair p;
    p.Attach(RemoteSession::Dir_Outgoing, RemoteSession::SessionType_RoutingSession);
    std::atomic<int> failures{0};
    p.connection->Connect("127.0.0.1", silent.port, std::nullopt,
                          [&](ConnectResult r) { failures += r == ConnectResult_Failed ? 1 : 100; },
                          IConnection::ConnectTimeoutSeconds);
    clock.Advance(4900);
    rdtest::RunDueTimers(TcpService());
    EXPECT_EQ(failures, 0);
    ASSERT_TRUE(Eventually([&] {
        clock.Advance(200);
        rdtest::RunDueTimers(TcpService());
        return failures > 0;
    }));
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(p.connection->IsClosing());
    const std::string line = "IConnection[" + std::to_string(p.connection->GetConnectionId()) +
                             "]::HandleConnectTimeout(). Connect timed out to 127.0.0.1:" + std::to_string(silent.port);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), line), 1);
}

TEST(CTcpConnectionTest, ClosingWhileConnectingReportsTheFailureOnce)
{
    SilentListener silent;
    TcpConnectionPair p;
    p.Attach(RemoteSession::Dir_Outgoing, RemoteSession::SessionType_RoutingSession);
    std::promise<ConnectResult> result;
    std::atomic<int> calls{0};
    p.connection->Connect("127.0.0.1", silent.port, std::nullopt,
                          [&](ConnectResult r) {
                              if (++calls == 1)
                                  result.set_value(r);
                          },
                          IConnection::ConnectTimeoutSeconds);
    p.connection->Close(false);
    auto outcome = result.get_future();
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the caller is not left waiting";
    EXPECT_EQ(outcome.get(), ConnectResult_Failed);
    rdtest::DrainStrand(*p.connection);
    EXPECT_EQ(calls, 1);
}

TEST(CTcpConnectionTest, StopWritesTheQueueThenHalfClosesAndRefusesNewData)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Verbose);
    Connected c;
    HandlerResults big, written;
    c.Choke(big);  // so that the three items are still queued when the stop comes
    for (const char* item : {"first,", "second,", "third"})
        c.connection->SendData(Bytes(item), {written.Handler()});
    c.connection->Stop();
    HandlerResults refused;
    c.connection->SendData(Bytes("late"), {refused.Handler()});

    const std::string all = c.peer.Receive((16 << 20) + 18);
    ASSERT_EQ(all.size(), size_t(16 << 20) + 18);
    EXPECT_EQ(all.substr(16 << 20), "first,second,third");
    EXPECT_TRUE(c.peer.WaitForEnd()) << "the sending side is shut down after the queue";
    ASSERT_TRUE(written.WaitFor(3));
    EXPECT_EQ(written.Results(), std::vector<boost::system::error_code>(3));
    ASSERT_TRUE(refused.WaitFor(1));
    EXPECT_EQ(refused.Results()[0], error::make_error_code(error::connection_stopping));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Connection is already stopping. Discarding 4 Bytes"), 1);

    c.peer.Send("still read while stopping");
    ASSERT_TRUE(c.carrier->WaitForReceived(25));
    EXPECT_FALSE(c.connection->IsClosing());

    c.peer = RawSocket();  // the peer's end closes the connection
    ASSERT_TRUE(Eventually([&] { return c.connection->IsClosing(); }));
    HandlerResults closed;
    c.connection->SendData(Bytes("later"), {closed.Handler()});
    ASSERT_TRUE(closed.WaitFor(1));
    EXPECT_EQ(closed.Results()[0], error::make_error_code(error::connection_closing));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Connection is already closing. Discarding 5 Bytes"), 1);
}

TEST(CTcpConnectionTest, StopClosesWhenThePeerNeverEndsWithinTwelveSeconds)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Info);
    rdplatform::ScopedManualClock clock;
    Connected c;
    c.connection->Stop();
    ASSERT_TRUE(c.peer.WaitForEnd());
    rdtest::DrainStrand(*c.connection);  // the stop has armed its timer
    clock.Advance(11900);
    rdtest::RunDueTimers(TcpService());
    EXPECT_FALSE(c.connection->IsClosing());
    clock.Advance(200);
    rdtest::RunDueTimers(TcpService());
    ASSERT_TRUE(Eventually([&] { return c.connection->IsClosing(); }));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "HandleShutdownTimer(): Shutdown of connection took longer than 12 "
                                                   "seconds. Closing Connection. (ConnectionType Type_Tcp)"),
              1);
}

TEST(CTcpConnectionTest, CloseEndsQueuedItemsWithErrorThreeUnlessGraceful)
{
    {
        Connected c;
        HandlerResults big, small;
        c.Choke(big);
        c.connection->SendData(Bytes("queued"), {small.Handler()});
        c.connection->Close(false);
        ASSERT_TRUE(small.WaitFor(1) && big.WaitFor(1));
        EXPECT_EQ(small.Results()[0], error::make_error_code(error::connection_closing));
        EXPECT_EQ(big.Results()[0], error::make_error_code(error::connection_closing));
        EXPECT_EQ(c.connection->GetSendQueueCount(), 0u);
    }
    {
        Connected c;
        HandlerResults big, small;
        c.Choke(big);
        c.connection->SendData(Bytes("last words"), {small.Handler()});
        c.connection->Close(true);
        const std::string all = c.peer.Receive((16 << 20) + 10);
        ASSERT_EQ(all.size(), size_t(16 << 20) + 10);
        EXPECT_EQ(all.substr(16 << 20), "last words");
        EXPECT_TRUE(c.peer.WaitForEnd());
        ASSERT_TRUE(small.WaitFor(1));
        EXPECT_EQ(small.Results()[0], boost::system::error_code());
        EXPECT_TRUE(c.connection->IsClosing());
    }
}

TEST(CTcpConnectionTest, CarrierLinksRefuseOtherKindsAndEndCarriersOfferedWhileClosing)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Warning);
    TcpConnectionPair p;
    p.Attach(RemoteSession::Dir_Incoming, RemoteSession::SessionType_Unknown);
    auto http = rdtest::FakeCarrier::Make(RemoteSession::Dir_Incoming, RemoteSession::SessionType_Unknown,
                                          Carrier::Type_Http);
    p.connection->setRemoteSession(http);
    rdtest::DrainStrand(*p.connection);
    EXPECT_EQ(p.connection->GetCarrier(), p.carrier) << "the TCP carrier stays";
    EXPECT_TRUE(Eventually([&] { return rdtest::CountContaining(log.Lines(), "CheckCarrierType(): Wrong type 2") == 1; }));

    p.connection->Close(false);
    ASSERT_TRUE(Eventually([&] { return p.connection->GetCarrier() == nullptr; }));
    auto late = rdtest::FakeCarrier::Make(RemoteSession::Dir_Incoming, RemoteSession::SessionType_Unknown);
    p.connection->setRemoteSession(late);
    ASSERT_TRUE(Eventually([&] { return late->Ended() == 1; }));
    EXPECT_EQ(p.connection->GetCarrier(), nullptr);
    EXPECT_TRUE(Eventually(
        [&] { return rdtest::CountContaining(log.Lines(), "Connection is already closing, RemoteSession 4711") == 1; }));
}

TEST(CTcpConnectionTest, ConnectionsAreNumberedOneUpAndCountedPerPort)
{
    const int64_t before = ConnectionManager::GetPortCount(IConnection::PortIndex443);
    auto first = std::make_shared<CTcpConnection>(IConnection::PortIndex443, IConnection::Port443);
    auto second = std::make_shared<CTcpConnection>(IConnection::PortIndex443, IConnection::Port443);
    EXPECT_EQ(second->GetConnectionId(), first->GetConnectionId() + 1);
    EXPECT_TRUE(first->IsPort443());
    EXPECT_EQ(ConnectionManager::GetPortCount(IConnection::PortIndex443), before + 2);
    first.reset();
    EXPECT_EQ(ConnectionManager::GetPortCount(IConnection::PortIndex443), before + 1);
}

TEST(CTcpConnectionTest, SendersOnManyThreadsAndACloseEachGetOneAnswerPerItem)
{
    Connected c;
    constexpr int kThreads = 4, kItems = 200;
    HandlerResults results;
    std::atomic<int> started{0};
    const auto errors = rdtest::RunOnThreads(kThreads + 1, [&](int t) -> std::string {
        if (t == kThreads) {
            while (started < kThreads * kItems / 2)
                std::this_thread::yield();
            c.connection->Close(true);
            return "";
        }
        for (int i = 0; i < kItems; ++i, ++started)
            c.connection->SendData(Bytes("item"), {results.Handler()});
        return "";
    });
    EXPECT_EQ(errors, std::vector<std::string>(kThreads + 1));
    ASSERT_TRUE(results.WaitFor(kThreads * kItems));
    std::size_t written = 0;
    for (const auto& result : results.Results()) {
        EXPECT_TRUE(!result || result == error::make_error_code(error::connection_closing)) << result.message();
        written += !result;
    }
    EXPECT_GE(written, std::size_t(kThreads * kItems / 2)) << "what was queued before the close went out";
    EXPECT_EQ(c.peer.Receive(written * 4).size(), written * 4);
    EXPECT_TRUE(c.peer.WaitForEnd());
    EXPECT_EQ(results.Results().size(), std::size_t(kThreads * kItems));
}

TEST(CTcpConnectionTest, AtTheProgramsStopConnectionsWaitingForTheirPeerCloseAtOnce)
{
    rdplatform::ScopedManualClock clock;  // stands still: no time-out of a stop can end it
    struct StopsWaitAgain {
        ~StopsWaitAgain() { ConnectionManager::ResetStopsForTesting(); }
    } reset;
    Connected halfClosed, draining, open;
    HandlerResults big;
    draining.Choke(big);  // the peer reads nothing, so the queue stays
    for (Connected* c : {&halfClosed, &draining, &open})
        ConnectionManager::AddConnection(c->connection);
    halfClosed.connection->Stop();
    ASSERT_TRUE(halfClosed.peer.WaitForEnd());
    draining.connection->Stop();
    for (Connected* c : {&halfClosed, &draining})
        rdtest::DrainStrand(*c->connection);
    EXPECT_FALSE(halfClosed.connection->IsClosing() || draining.connection->IsClosing()) << "until then they wait";

    ConnectionManager::CloseStoppingConnections();
    for (Connected* c : {&halfClosed, &draining}) {
        EXPECT_TRUE(Eventually([&] { return c->connection->IsClosing() && c->connection->GetCarrier() == nullptr; }));
        EXPECT_EQ(ConnectionManager::FindConnection(c->connection->GetConnectionId()), nullptr);
    }
    ASSERT_TRUE(big.WaitFor(1));
    EXPECT_EQ(big.Results()[0], error::make_error_code(error::connection_closing));
    rdtest::DrainStrand(*open.connection);
    EXPECT_FALSE(open.connection->IsClosing()) << "a connection in use is left alone";

    open.connection->Stop();
    EXPECT_TRUE(Eventually([&] { return open.connection->IsClosing(); })) << "a later stop waits for nothing either";
    EXPECT_TRUE(open.peer.WaitForEnd());
}

// The session's read gate on its own, and in the chain it serves: a routing connection fed as fast
// as a raw peer can write, whose carrier hands every chunk on to a local process's IPC connector
// and holds the gate while that process lags behind.
TEST(CTcpConnectionReadGateTest, ParkedReadsResumeOnceWithTheLastReleaseAndAnEarlyReleaseLeavesItOpen)
{
    ReadGate gate;
    int resumed = 0;
    EXPECT_FALSE(gate.Park([&] { ++resumed; })) << "open: the caller reads on";

    gate.Hold();
    gate.Hold();
    EXPECT_TRUE(gate.Park([&] { ++resumed; }));
    EXPECT_TRUE(gate.Park([&] { ++resumed; }));
    gate.Release();
    EXPECT_EQ(resumed, 0) << "still held once";
    gate.Release();
    EXPECT_EQ(resumed, 2);
    EXPECT_FALSE(gate.IsHeld());

    // The process caught up before its hold was counted.
    gate.Release();
    gate.Hold();
    EXPECT_FALSE(gate.IsHeld());
    EXPECT_FALSE(gate.Park([&] { ++resumed; }));
    EXPECT_EQ(resumed, 2);
}

namespace {

// The IPC side of the network in small: each chunk read becomes one numbered command for the
// process, and a lagging process holds the session's gate until it has caught up.
class IpcRelayCarrier : public rdtest::FakeCarrier {
public:
    using FakeCarrier::FakeCarrier;

    void ReceiveData(const std::shared_ptr<ICmdBuffer>& bytes) override
    {
        rdhelper::BCommand command(7);
        command.SetParamU32(1, m_Next++);
        command.SetParamByteString(2, std::string(reinterpret_cast<const char*>(bytes->Data()), bytes->Size()));
        m_Out->SendBCommand(command);
        m_MaxQueued = std::max<uint64_t>(m_MaxQueued, m_Out->GetQueuedBytes());
        const std::shared_ptr<ReadGate> gate = m_Gate;
        if (!gate->IsHeld() && m_Out->WhenSendQueueDrains([gate] { gate->Release(); }))
            gate->Hold();
    }

    std::shared_ptr<rdhelper::CTcpProcessConnector> m_Out;
    std::shared_ptr<ReadGate> m_Gate;
    std::atomic<uint64_t> m_MaxQueued{0};

private:
    uint32_t m_Next = 0;
};

uint8_t RelayPatternAt(uint64_t offset) { return uint8_t((offset * 131) ^ (offset >> 16)); }

} // namespace

TEST(CTcpConnectionReadGateTest, ASlowProcessBehindAFastRouterLinkGetsEverythingInOrderWithItsQueueUnderTheBound)
{
    constexpr uint64_t kTotal = uint64_t(160) << 20;
    static_assert(kTotal > rdhelper::CTcpProcessConnector::kMaxQueuedBytes);

    rdtest::RawListener processSide;
    rdtest::ConnectorRecorder outEvents;
    auto out = rdhelper::CTcpProcessConnector::Create(outEvents.Function());
    ASSERT_TRUE(out->StartClient(processSide.Port(), false, 0x7f000001));
    const rdtest::RawSocket process = processSide.Accept();

    auto session = std::make_shared<rdtest::FakeRemoteSession>(RemoteSession::Dir_Outgoing,
                                                               RemoteSession::SessionType_RoutingSession);
    auto carrier = std::make_shared<IpcRelayCarrier>(session);
    session->m_Carrier = carrier;
    carrier->m_Out = out;
    carrier->m_Gate = session->GetReadGate();
    auto connection = std::make_shared<CTcpConnection>(IConnection::PortIndex5938, IConnection::Tcp);
    connection->setRemoteSession(carrier);
    carrier->AddConnection(connection, 8192);
    rdtest::RawListener routerSide;
    ASSERT_EQ(rdtest::ConnectToLoopback(*connection, routerSide.Port()), ConnectResult_Connected);
    const rdtest::RawSocket router = routerSide.Accept();
    connection->StartReading();

    std::thread writer([&router] {
        std::string piece(1 << 20, '\0');
        for (uint64_t at = 0; at < kTotal; at += piece.size()) {
            for (std::size_t i = 0; i < piece.size(); ++i)
                piece[i] = char(RelayPatternAt(at + i));
            router.Send(piece);
        }
    });
    // The process reads nothing until the link has stopped reading for it; a link that read on
    // would have everything queued for the process.
    const auto parked = [&connection] {
        std::promise<bool> answer;
        connection->GetStrand().Post([&] { answer.set_value(connection->IsReadParked()); });
        return answer.get_future().get();
    };
    EXPECT_TRUE(Eventually([&] { return parked() || outEvents.EndEvents().size() > 0; }));

    rdhelper::IpcReceiveBuffer received;
    rdhelper::IpcFrameReader frames;
    std::vector<char> buffer(1 << 16);
    uint64_t offset = 0;
    uint32_t expected = 0;
    bool inOrder = true;
    while (offset < kTotal && inOrder) {
        pollfd wait{process.Get(), POLLIN, 0};
        if (poll(&wait, 1, 20000) != 1)
            break;
        const ssize_t count = recv(process.Get(), buffer.data(), buffer.size(), 0);
        if (count <= 0 || !received.Append(buffer.data(), uint32_t(count)))
            break;
        rdhelper::BCommand command;
        while (inOrder && frames.Next(received, command, 0) == rdhelper::IpcFrameReader::Result::Command) {
            const std::string bytes = command.GetParamByteString(2).value;
            inOrder = command.GetParamU32(1).value == expected++;
            for (std::size_t i = 0; inOrder && i < bytes.size(); ++i)
                inOrder = uint8_t(bytes[i]) == RelayPatternAt(offset + i);
            offset += bytes.size();
            command = rdhelper::BCommand();
        }
    }
    writer.join();
    EXPECT_TRUE(inOrder) << "command " << expected - 1 << " at byte " << offset;
    EXPECT_EQ(offset, kTotal);
    EXPECT_LT(carrier->m_MaxQueued, rdhelper::CTcpProcessConnector::kMaxQueuedBytes);
    EXPECT_TRUE(outEvents.EndEvents().empty()) << "the process kept its link";
    EXPECT_TRUE(Eventually([&] { return !session->GetReadGate()->IsHeld(); }));

    connection->Close(false);
    rdtest::DrainStrand(*connection);
    out->Close(rdhelper::CProcessConnector::EventClosed);
}

