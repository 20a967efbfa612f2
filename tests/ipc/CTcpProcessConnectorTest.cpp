// The TCP connector over real loopback sockets: against itself through the accept server, and
// against raw sockets where the exact bytes on the wire matter.
#include "ipc/CTcpProcessConnector.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "ipc/CLocalAcceptServer.h"
#include "ipc/CStrand.h"
#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "support/ConnectorRecorder.h"
#include "support/DueTimers.h"
#include "support/Eventually.h"
#include "support/ForeignPeer.h"
#include "support/HexBytes.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RawLoopback.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>


using namespace rdhelper;
using rdtest::ConnectorRecorder;
using rdtest::Eventually;
using rdtest::FromHex;
using rdtest::RawListener;
using rdtest::RawSocket;
using Connector = CProcessConnector;

namespace {

constexpr uint32_t kLoopbackAddress = 0x7f000001;

// A client connector joined to the accepted one of a local accept server, as after the handshake:
// the accepted end takes frames of any size.
struct ConnectedPair {
    ConnectorRecorder serverEvents;
    ConnectorRecorder clientEvents;
    CLocalAcceptServer server{0, serverEvents.Function(), {127, 0, 0, 1}, nullptr};
    std::shared_ptr<CTcpProcessConnector> client = CTcpProcessConnector::Create(clientEvents.Function());
    std::shared_ptr<CTcpProcessConnector> accepted;

    ConnectedPair()
    {
        EXPECT_TRUE(client->StartClient(server.GetPort(), false, kLoopbackAddress));
        EXPECT_TRUE(clientEvents.WaitForEvent(Connector::EventNoError)) << "connected";
        EXPECT_TRUE(Eventually([this] { return !server.GetConnections().empty(); }));
        accepted = server.GetConnections().at(0);
        accepted->SetIPCAuthStatus(Connector::IPCAuthAuthenticated);
    }
};

// An accepted connector fed by a raw client.
struct RawClientPair {
    ConnectorRecorder serverEvents;
    CLocalAcceptServer server{0, serverEvents.Function(), {127, 0, 0, 1}, nullptr};
    RawSocket raw = RawSocket::Connect(server.GetPort());
    std::shared_ptr<CTcpProcessConnector> accepted;

    RawClientPair()
    {
        EXPECT_TRUE(Eventually([this] { return !server.GetConnections().empty(); }));
        accepted = server.GetConnections().at(0);
    }
};

// A client connector connected to a raw listener that reads what it writes.
struct RawServerPair {
    RawListener listener;
    ConnectorRecorder events;
    std::shared_ptr<CTcpProcessConnector> client = CTcpProcessConnector::Create(events.Function());
    RawSocket raw;

    RawServerPair()
    {
        EXPECT_TRUE(client->StartClient(listener.Port(), false, kLoopbackAddress));
        raw = listener.Accept();
        EXPECT_TRUE(events.WaitForEvent(Connector::EventNoError)) << "connected";
    }
};

std::string Types(const std::vector<std::shared_ptr<BCommand>>& commands)
{
    std::string types;
    for (const auto& command : commands) {
        if (!types.empty())
            types += ' ';
        types += std::to_string(command->GetType());
    }
    return types;
}

} // namespace

TEST(CTcpProcessConnector, CommandsTravelBothWaysAndAreCounted)
{
    ConnectedPair pair;
    BCommand request(12, BCommand::ClassIpcControl);
    request.SetParamU32(1, 0xdeadbeef);
    request.SetParamString(2, L"hello");
    ASSERT_TRUE(pair.client->SendBCommand(request));
    ASSERT_TRUE(pair.serverEvents.WaitForCommands(1));
    const auto received = pair.serverEvents.Commands().at(0);
    EXPECT_EQ(received->GetType(), 12);
    EXPECT_EQ(received->GetParamU32(1).value, 0xdeadbeefu);
    EXPECT_EQ(received->GetParamString(2).value, L"hello");

    ASSERT_TRUE(pair.accepted->SendBCommand(BCommand(13)));
    ASSERT_TRUE(pair.clientEvents.WaitForCommands(1));
    EXPECT_EQ(pair.clientEvents.Commands().at(0)->GetType(), 13);

    const uint64_t frameBytes = 8 + request.GetSerializedSize();
    EXPECT_TRUE(Eventually([&] { return pair.client->GetBytesSent() == frameBytes; }));
    EXPECT_EQ(pair.accepted->GetBytesReceived(), frameBytes);
    EXPECT_EQ(pair.accepted->GetBytesSent(), 10u);
    EXPECT_EQ(pair.client->GetConnectorType(), 1);
    EXPECT_TRUE(pair.client->GetEventStrand());
}

TEST(CTcpProcessConnector, WorksWithoutAnEventFunction)
{
    ConnectorRecorder serverEvents;
    CLocalAcceptServer server(0, serverEvents.Function(), {127, 0, 0, 1}, nullptr);
    auto silent = CTcpProcessConnector::Create(nullptr);
    ASSERT_TRUE(silent->StartClient(server.GetPort(), true, kLoopbackAddress));
    silent->SendBCommand(BCommand(44));
    ASSERT_TRUE(serverEvents.WaitForCommands(1));
    EXPECT_EQ(serverEvents.Commands()[0]->GetType(), 44);
}

TEST(CTcpProcessConnector, ManyCommandsKeepTheirOrder)
{
    ConnectedPair pair;
    BCommand big(200);
    big.SetParamByteString(1, std::string(300000, 'x'));
    for (int i = 0; i < 50; ++i)
        pair.client->SendBCommand(i % 10 == 0 ? big : BCommand(uint8_t(i)));
    ASSERT_TRUE(pair.serverEvents.WaitForCommands(50));
    const auto commands = pair.serverEvents.Commands();
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(commands[i]->GetType(), i % 10 == 0 ? 200 : i) << i;
    EXPECT_EQ(commands[0]->GetParamByteString(1).value.size(), 300000u);
}

// Queued at once from the strand, far more small frames than one write copies: they go out over
// several writes, each frame once and in order.
TEST(CTcpProcessConnector, ABacklogOfSmallCommandsArrivesWholeAndInOrder)
{
    ConnectedPair pair;
    constexpr uint32_t kCount = 300;
    pair.client->GetEventStrand()->Post([client = pair.client] {
        for (uint32_t i = 0; i < kCount; ++i) {
            BCommand command(7);
            command.SetParamU32(1, i);
            command.SetParamByteString(2, std::string(700 + i % 300, char('a' + i % 26)));
            client->SendBCommand(command);
        }
    });
    ASSERT_TRUE(pair.serverEvents.WaitForCommands(kCount));
    const auto commands = pair.serverEvents.Commands();
    ASSERT_EQ(commands.size(), kCount);
    for (uint32_t i = 0; i < kCount; ++i) {
        ASSERT_EQ(commands[i]->GetParamU32(1).value, i);
        ASSERT_EQ(commands[i]->GetParamByteString(2).value, std::string(700 + i % 300, char('a' + i % 26))) << i;
    }
}

// Small frames are copied side by side into shared buffers of at most 64 KiB, longer ones are
// written in place: on the wire every frame stands exactly as built, in the order sent.
TEST(CTcpProcessConnector, FramesCopiedAndWrittenInPlaceGoOutExactlyAsBuilt)
{
    RawServerPair pair;
    std::shared_ptr<CTcpProcessConnector>& client = pair.client;
    RawSocket& raw = pair.raw;
    // Parameter lengths for frames of 4096 and 4097 bytes (the last copied and the first in
    // place), of 10 bytes, of 70 KiB, and a run of 1 KiB frames across the end of a copy buffer.
    std::vector<size_t> lengths = {4081, 4082, 0, 4081, 70000, 4082, 1};
    for (int i = 0; i < 150; ++i)
        lengths.push_back(1000 + i);
    lengths.push_back(4082);
    std::vector<BCommand> commands;
    std::string expected;
    for (size_t i = 0; i < lengths.size(); ++i) {
        BCommand command{uint8_t(i)};
        if (lengths[i] != 0)
            command.SetParamByteString(1, std::string(lengths[i], char('a' + i % 26)));
        const ByteArrayTuple frame = BuildIpcFrame(command);
        expected.append(reinterpret_cast<const char*>(frame.data.get()), frame.length);
        commands.push_back(std::move(command));
    }
    ASSERT_EQ(BuildIpcFrame(commands[0]).length, 4096u);
    // Half of them at once from the strand, so that they queue up together; the rest one by one.
    const size_t half = commands.size() / 2;
    std::promise<void> queued;
    client->GetEventStrand()->Post([&] {
        for (size_t i = 0; i < half; ++i)
            client->SendBCommand(commands[i]);
        queued.set_value();
    });
    queued.get_future().wait();
    for (size_t i = half; i < commands.size(); ++i)
        client->SendBCommand(commands[i]);
    const std::string received = raw.Receive(expected.size());
    ASSERT_EQ(received.size(), expected.size());
    const auto differ = std::mismatch(received.begin(), received.end(), expected.begin());
    EXPECT_EQ(differ.first, received.end()) << "first wrong byte at " << differ.first - received.begin();
}

// Rounds of sends from several threads at once, each round over several writes: every command
// arrives once, and each thread's in the order it sent them (a written buffer is reused for the
// next frames).
TEST(CTcpProcessConnector, SendersOnSeveralThreadsInRoundsEachArriveOnceAndInOrder)
{
    ConnectedPair pair;
    constexpr uint32_t kThreads = 4;
    constexpr uint32_t kPerRound = 60;
    constexpr uint32_t kRounds = 4;
    for (uint32_t round = 0; round < kRounds; ++round) {
        std::vector<std::thread> senders;
        for (uint32_t t = 0; t < kThreads; ++t) {
            senders.emplace_back([&, t, round] {
                for (uint32_t i = 0; i < kPerRound; ++i) {
                    BCommand command(7);
                    command.SetParamU32(1, t);
                    command.SetParamU32(2, round * kPerRound + i);
                    command.SetParamByteString(3, std::string(300 + i, char('a' + t)));
                    pair.client->SendBCommand(command);
                }
            });
        }
        for (auto& sender : senders)
            sender.join();
        ASSERT_TRUE(pair.serverEvents.WaitForCommands((round + 1) * kThreads * kPerRound)) << round;
    }
    // Anything sent twice would have come before this.
    pair.client->SendBCommand(BCommand(8));
    ASSERT_TRUE(pair.serverEvents.WaitForCommands(kRounds * kThreads * kPerRound + 1));
    const auto commands = pair.serverEvents.Commands();
    ASSERT_EQ(commands.size(), kRounds * kThreads * kPerRound + 1);
    EXPECT_EQ(commands.back()->GetType(), 8);
    std::vector<uint32_t> next(kThreads, 0);
    for (size_t i = 0; i + 1 < commands.size(); ++i) {
        const uint32_t t = commands[i]->GetParamU32(1).value;
        ASSERT_LT(t, kThreads);
        const uint32_t n = commands[i]->GetParamU32(2).value;
        ASSERT_EQ(n, next[t]) << "thread " << t;
        ASSERT_EQ(commands[i]->GetParamByteString(3).value, std::string(300 + n % kPerRound, char('a' + t)));
        ++next[t];
    }
}

TEST(CTcpProcessConnector, AnEmptyCommandGoesOutAsTenBytes)
{
    RawServerPair pair;
    std::shared_ptr<CTcpProcessConnector>& client = pair.client;
    RawSocket& raw = pair.raw;
    client->SendBCommand(BCommand(0x2a));
    EXPECT_EQ(rdtest::ToHex(raw.Receive(10)), "08 00 01 00 02 00 00 00 2a 00");
}

TEST(CTcpProcessConnector, ReadsFramesInAnySplit)
{
    const std::string frame = FromHex("08 00 01 00 0b 00 00 00 07 01 01 04 00 00 00 04 03 02 01");
    {
        SCOPED_TRACE("byte by byte");
        RawClientPair pair;
        for (size_t i = 0; i + 1 < frame.size(); ++i) {
            pair.raw.Send(frame.substr(i, 1));
            ASSERT_TRUE(Eventually([&] { return pair.accepted->GetBytesReceived() == i + 1; }));
            EXPECT_TRUE(pair.serverEvents.Commands().empty()) << "after byte " << i;
        }
        pair.raw.Send(frame.substr(frame.size() - 1));
        ASSERT_TRUE(pair.serverEvents.WaitForCommands(1));
        EXPECT_EQ(pair.serverEvents.Commands().at(0)->GetParamU32(1).value, 0x01020304u);
    }
    {
        SCOPED_TRACE("two frames and a wide header in one write");
        rdtest::LogCapture log(rdhelper::LogLevel::Critical);
        RawClientPair pair;
        pair.raw.Send(frame + FromHex("0c 00 01 00 02 00 00 00 00 00 00 00 05 00") + FromHex("08 00 07 00 02 00 00 00 06 00"));
        ASSERT_TRUE(pair.serverEvents.WaitForCommands(3));
        EXPECT_EQ(Types(pair.serverEvents.Commands()), "7 5 6");
        EXPECT_NE(log.Text().find("Received wrong Data from PID 0, size=12, expected 8"), std::string::npos);
        EXPECT_TRUE(pair.serverEvents.EndEvents().empty());
    }
}

TEST(CTcpProcessConnector, AStreamThatCannotBeTakenApartEndsTheConnection)
{
    for (const std::string hex : {"04 00 01 00 02 00 00 00 05 00", "08 00 01 00 00 00 00 40"}) {
        SCOPED_TRACE(hex);
        RawClientPair pair;
        pair.raw.Send(FromHex("08 00 01 00 02 00 00 00 05 00") + FromHex(hex));
        ASSERT_TRUE(pair.serverEvents.WaitForEvent(Connector::EventReadFailed));
        EXPECT_EQ(Types(pair.serverEvents.Commands()), "5") << "the good frame before it still counts";
        EXPECT_TRUE(pair.raw.WaitForEnd());
        EXPECT_EQ(pair.serverEvents.EndEvents(), (std::vector{Connector::EventReadFailed})) << "reported once";
    }
}

TEST(CTcpProcessConnector, HowAConnectionEndsGivesTheEventCode)
{
    {
        SCOPED_TRACE("the peer stops in order");
        ConnectedPair pair;
        pair.client->Stop();
        EXPECT_TRUE(pair.client->IsStopped());
        ASSERT_TRUE(pair.serverEvents.WaitForEvent(Connector::EventClosed));
        // The accepted end closes in turn, so the stopping end reads the end of the stream too.
        ASSERT_TRUE(pair.clientEvents.WaitForEvent(Connector::EventClosed));
        EXPECT_EQ(pair.serverEvents.EndEvents(), (std::vector{Connector::EventClosed}));
    }
    {
        SCOPED_TRACE("the peer resets");
        RawClientPair pair;
        pair.raw.Reset();
        ASSERT_TRUE(pair.serverEvents.WaitForEvent(Connector::EventConnectionBroken));
        EXPECT_EQ(pair.serverEvents.EndEvents(), (std::vector{Connector::EventConnectionBroken}));
        // Writing to the gone peer fails quietly: no SIGPIPE ends this process.
        pair.accepted->SendBCommand(BCommand(1));
        pair.accepted->SendBCommand(BCommand(2));
        EXPECT_TRUE(Eventually([&] { return pair.accepted.use_count() == 2; })) << "the writes completed";
    }
    {
        SCOPED_TRACE("a reset with broken reporting off reads as a failure");
        RawClientPair pair;
        pair.accepted->SetReportBroken(false);
        pair.raw.Reset();
        ASSERT_TRUE(pair.serverEvents.WaitForEvent(Connector::EventReadFailed));
    }
    RawListener nobodyListens(false);
    for (const bool refusalIsBroken : {false, true}) {
        SCOPED_TRACE(refusalIsBroken ? "refused, counted as broken" : "refused");
        ConnectorRecorder events;
        auto client = CTcpProcessConnector::Create(events.Function());
        ASSERT_TRUE(client->StartClient(nobodyListens.Port(), refusalIsBroken, kLoopbackAddress));
        ASSERT_TRUE(events.WaitForEventCount(1));
        EXPECT_EQ(events.Events(), (std::vector{refusalIsBroken ? Connector::EventConnectionBroken
                                                                : Connector::EventConnectFailed}));
    }
}

TEST(CTcpProcessConnector, StopWritesWhatWasSentBeforeIt)
{
    ConnectedPair pair;
    BCommand big(99);
    big.SetParamByteString(1, std::string(4 << 20, 'y'));
    pair.client->SendBCommand(big);
    pair.client->Stop();
    ASSERT_TRUE(pair.serverEvents.WaitForEvent(Connector::EventClosed));
    ASSERT_EQ(pair.serverEvents.Commands().size(), 1u);
    EXPECT_EQ(pair.serverEvents.Commands()[0]->GetParamByteString(1).value.size(), size_t(4 << 20));
}

TEST(CTcpProcessConnector, AStopFromTheStrandComesAfterTheSendsJustMadeThere)
{
    RawServerPair pair;
    std::shared_ptr<CTcpProcessConnector>& client = pair.client;
    RawSocket& raw = pair.raw;
    client->GetEventStrand()->Post([client] {
        for (uint8_t type : {0x21, 0x22, 0x23})
            client->SendBCommand(BCommand(type));
        client->Stop();
    });
    EXPECT_EQ(rdtest::ToHex(raw.Receive(30)), "08 00 01 00 02 00 00 00 21 00 08 00 01 00 02 00 00 00 22 00 "
                                              "08 00 01 00 02 00 00 00 23 00");
    EXPECT_TRUE(raw.WaitForEnd()) << "then the end of the stream";
}

TEST(CTcpProcessConnector, CloseReportsItsCodeOnceAndNothingAfter)
{
    {
        SCOPED_TRACE("code 0 is silent");
        ConnectedPair pair;
        pair.accepted->Close(Connector::EventNoError);
        ASSERT_TRUE(pair.clientEvents.WaitForEvent(Connector::EventClosed)) << "the peer sees the end";
        pair.client->SendBCommand(BCommand(1));
        pair.client->Close(Connector::EventNoError);
        EXPECT_TRUE(pair.serverEvents.EndEvents().empty());
        EXPECT_EQ(pair.serverEvents.Events().size(), 0u);
    }
    {
        SCOPED_TRACE("a code is reported once");
        ConnectedPair pair;
        pair.accepted->Close(Connector::EventReadFailed);
        ASSERT_TRUE(pair.serverEvents.WaitForEvent(Connector::EventReadFailed));
        ASSERT_TRUE(pair.clientEvents.WaitForEvent(Connector::EventClosed));
        pair.accepted->Close(Connector::EventConnectionBroken);
        EXPECT_EQ(pair.serverEvents.EndEvents(), (std::vector{Connector::EventReadFailed}));
    }
}

TEST(CTcpProcessConnector, ClosingASocketThatIsNotOpenLogsTheShutdownFailure)
{
    rdtest::LogCapture log;
    ConnectorRecorder events;
    auto connector = CTcpProcessConnector::Create(events.Function());
    connector->Close(Connector::EventClosed);
    ASSERT_TRUE(events.WaitForEvent(Connector::EventClosed));
    EXPECT_TRUE(Eventually([&] {
        return log.Text().find("!! CTcpProcessConnector::CloseConnection(): Shutdown socket returned error 9:") !=
               std::string::npos;
    }));
}

TEST(CTcpProcessConnector, ClassifiesBrokenConnectionsByNumber)
{
    auto connector = CTcpProcessConnector::Create(nullptr);
    using boost::system::error_code;
    const auto& generic = boost::system::generic_category();
    const auto& system = boost::system::system_category();
    for (int broken : {ECONNABORTED, ECONNRESET, ESHUTDOWN}) {
        EXPECT_TRUE(connector->IsConnectionBroken(error_code(broken, generic))) << broken;
        EXPECT_TRUE(connector->IsConnectionBroken(error_code(broken, system))) << broken;
    }
    for (int other : {ECONNREFUSED, EPIPE, ENOTCONN, ETIMEDOUT, 0})
        EXPECT_FALSE(connector->IsConnectionBroken(error_code(other, system))) << other;
    connector->SetReportBroken(false);
    EXPECT_FALSE(connector->CheckConnectionBroken(error_code(ECONNRESET, system)));
}

TEST(CTcpProcessConnector, TheAcceptedEndKnowsThePeersUserFromTheKernel)
{
    ConnectedPair pair;
    EXPECT_EQ(pair.accepted->GetVerifiedUserID(), getuid());
    EXPECT_EQ(pair.accepted->GetVerifiedProcessID(), getpid());
    EXPECT_EQ(CTcpProcessConnector::Create(nullptr)->GetVerifiedUserID(), std::nullopt) << "not connected";
}

TEST(CTcpProcessConnector, APeerOfAnotherUserIsKnownAsThatUserWhateverItSends)
{
    if (!rdtest::ForeignPeer::CanRunAsOtherUser())
        GTEST_SKIP() << "needs root to run a child as another user";
    ConnectorRecorder events;
    CLocalAcceptServer server(0, events.Function(), {127, 0, 0, 1}, nullptr);
    rdtest::ForeignPeer peer(server.GetPort(), rdtest::ForeignPeer::kNobody, FromHex("08 00 01 00 02 00 00 00 05 00"));
    ASSERT_TRUE(events.WaitForCommands(1));
    const auto accepted = server.GetConnections().at(0);
    EXPECT_EQ(accepted->GetVerifiedUserID(), rdtest::ForeignPeer::kNobody);
    EXPECT_EQ(accepted->GetVerifiedProcessID(), peer.Pid());
    EXPECT_EQ(peer.Release(), 0);
}

namespace {

// Sends 1 MiB commands to a peer that reads nothing until the connector reports it lagging
// (registering `drained` then); false when it never does within more than the byte bound.
bool FillUntilLagging(CTcpProcessConnector& connector, const std::function<void()>& drained)
{
    BCommand chunk(9);
    chunk.SetParamByteString(1, std::string(1 << 20, 'z'));
    for (uint64_t sent = 0; sent <= CTcpProcessConnector::kMaxQueuedBytes; sent += 1 << 20) {
        if (connector.WhenSendQueueDrains(drained))
            return true;
        connector.SendBCommand(chunk);
    }
    return false;
}

// Reads and drops what arrives until `done` holds (or a minute has passed).
void ReadUntil(const RawSocket& raw, const std::function<bool()>& done)
{
    std::vector<char> buffer(65536);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done() && std::chrono::steady_clock::now() < limit) {
        pollfd wait{raw.Get(), POLLIN, 0};
        if (poll(&wait, 1, 10) == 1 && recv(raw.Get(), buffer.data(), buffer.size(), 0) <= 0)
            return;
    }
}

// Everything posted on the connector's strand so far has run.
void Settle(const CTcpProcessConnector& connector)
{
    std::promise<void> done;
    connector.GetEventStrand()->Post([&done] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

} // namespace

TEST(CTcpProcessConnector, APeerPastTheHighWaterMarkLagsUntilItHasReadBelowTheLowOne)
{
    RawServerPair pair;
    // Shared with the waiters, which a failed check could leave registered past the test.
    const auto drained = std::make_shared<std::atomic<int>>(0);
    const auto count = [drained] { ++*drained; };
    ASSERT_TRUE(FillUntilLagging(*pair.client, count));
    EXPECT_GE(pair.client->GetQueuedBytes(), CTcpProcessConnector::kSendHighWater);
    EXPECT_TRUE(pair.client->WhenSendQueueDrains(count)) << "a second waiter while it still lags";
    EXPECT_EQ(*drained, 0);

    ReadUntil(pair.raw, [&] { return *drained == 2; });
    ASSERT_EQ(*drained, 2) << "both waiters ran once";
    EXPECT_LE(pair.client->GetQueuedBytes(), CTcpProcessConnector::kSendLowWater);
    EXPECT_FALSE(pair.client->WhenSendQueueDrains(count)) << "caught up: nothing to wait for";
    EXPECT_TRUE(pair.events.EndEvents().empty()) << "a peer that reads is kept";

    // Lagging again, the connection's end lets its waiter go.
    ASSERT_TRUE(FillUntilLagging(*pair.client, count));
    pair.client->Close(Connector::EventClosed);
    EXPECT_TRUE(Eventually([&] { return *drained == 3; }));
}

TEST(CTcpProcessConnector, ALaggingPeerThatReadsNothingForThirtySecondsIsClosed)
{
    rdtest::LogCapture log(LogLevel::Info);
    rdplatform::ScopedManualClock clock;
    RawServerPair pair;
    const auto pass = [&](uint64_t milliseconds) {
        clock.Advance(milliseconds);
        rdtest::RunDueTimers(*CIOService::GetIOService());
        Settle(*pair.client);
    };
    const auto drained = std::make_shared<std::atomic<int>>(0);
    ASSERT_TRUE(FillUntilLagging(*pair.client, [drained] { ++*drained; }));
    Settle(*pair.client);

    pass(29900);
    // A little read in time keeps it: what it took is progress.
    const uint64_t sent = pair.client->GetBytesSent();
    ReadUntil(pair.raw, [&] { return pair.client->GetBytesSent() != sent; });
    ASSERT_NE(pair.client->GetBytesSent(), sent);
    pass(200);
    EXPECT_TRUE(pair.events.EndEvents().empty());
    EXPECT_EQ(*drained, 0);

    // Without another read: closed by the first watch that finds nothing taken (what the read
    // made room for may still go out over the next few on a busy machine).
    for (int watch = 0; watch < 200 && pair.events.EndEvents().empty(); ++watch)
        pass(30000);
    EXPECT_TRUE(pair.events.WaitForEvent(Connector::EventReadFailed));
    EXPECT_EQ(*drained, 1) << "whoever held back for it goes on";
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "has read nothing for 30 s"), 1);
}
