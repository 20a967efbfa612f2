// Peers that misbehave against the transport connections: requests sent together, handshakes
// repeated over one connection, new sessions opened by the hundred, peers that send without
// reading or stop reading in the middle of a write or a stop. Real loopback sockets, the test clock.
#include "transport/CHttpConnection.h"
#include "transport/CTcpConnection.h"

#include "core/CCommand.h"
#include "ipc/CIOService.h"
#include "ipc/TcpSocketHolder.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"
#include "support/Eventually.h"
#include "support/FakeHttpCarrier.h"
#include "support/HttpTunnelServerFixture.h"
#include "support/StrandWork.h"
#include "support/TcpConnectionFixture.h"
#include "transport/CAsioStatistics.h"
#include "transport/HttpCarrier.h"
#include "transport/IProcessCommandHandler.h"
#include "transport/IdentifyRecord.h"
#include "transport/RemoteSessionManager.h"

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <poll.h>
#include <set>
#include <sys/socket.h>

using namespace rdasiolib;
using rdtest::RawSocket;

namespace {

using namespace rdtest::tunnel;

boost::asio::io_context& HostileService() { return *rdhelper::CIOService::GetIOService(); }

// Sends `request` over and over without reading until `total` bytes went out or the peer's
// socket stays full for a second; returns the bytes sent.
std::size_t FloodWithoutReading(const RawSocket& peer, const std::string& request, std::size_t total)
{
    std::size_t sent = 0;
    std::size_t at = 0;
    while (sent < total) {
        const ssize_t n = send(peer.Get(), request.data() + at, request.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += std::size_t(n);
            at = (at + std::size_t(n)) % request.size();
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            break;
        pollfd wait{peer.Get(), POLLOUT, 0};
        if (poll(&wait, 1, 1000) <= 0)
            break;
    }
    return sent;
}

// What one read gives once bytes are there; empty at the end or after the wait limit.
std::string ReceiveSome(const RawSocket& peer)
{
    pollfd wait{peer.Get(), POLLIN, 0};
    if (poll(&wait, 1, RawSocket::kWaitMilliseconds) <= 0)
        return {};
    char buffer[65536];
    const ssize_t n = recv(peer.Get(), buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, std::size_t(n)) : std::string();
}

// Incoming tunnel connections whose new-session requests make real sessions, which live until
// their carriers end, on the test clock: a session that lost its connection waits for the next
// until the test moves the clock. Sessions a test leaves behind are ended with it.
class RealSessionTunnel {
public:
    RealSessionTunnel() : m_LiveBefore(LiveSessions())
    {
        for (const auto& session : RemoteSessionManager::Snapshot())
            m_Before.insert(session->GetInstanceID());
    }
    ~RealSessionTunnel()
    {
        for (const auto& connection : m_Connections) {
            connection->Close(false);
            rdtest::DrainStrand(*connection);
        }
        for (const auto& session : Added()) {
            session->EndAllCarriers(true);
            rdtest::SettleStrand(session->GetStrand());
        }
        // An ended carrier's wait for a new connection still holds its session until it runs out.
        m_Clock.Advance(std::chrono::milliseconds(Carrier::kConnectionWait).count() + 1000);
        rdtest::RunDueTimers(HostileService());
        EXPECT_TRUE(rdtest::Eventually([this] { return Added().empty() && Live() <= 0; }));
    }

    RawSocket Open()
    {
        RemoteSessionHandlerFactories factories;
        factories.processCommandHandler = [](RemoteSession& made) { return std::make_unique<IProcessCommandHandler>(made); };
        factories.carrierProducerContainer = [](RemoteSession&) { return nullptr; };
        auto connection = std::make_shared<CHttpConnection>(factories);
        RawSocket peer = RawSocket::Connect(m_Acceptor.local_endpoint().port());
        m_Acceptor.accept(connection->GetSocket().socket);
        connection->HandleAccept();
        m_Connections.push_back(connection);
        return peer;
    }

    // Sessions made since the tunnel was and not yet destroyed.
    int64_t Live() const { return LiveSessions() - m_LiveBefore; }
    // The registered sessions made since the tunnel was.
    std::vector<std::shared_ptr<RemoteSession>> Added() const
    {
        std::vector<std::shared_ptr<RemoteSession>> added;
        for (auto& session : RemoteSessionManager::Snapshot())
            if (!m_Before.contains(session->GetInstanceID()))
                added.push_back(std::move(session));
        return added;
    }

private:
    static int64_t LiveSessions()
    {
        return CAsioStatistics::GetInstance()->GetGauge(CAsioStatistics::Gauge_RemoteSessionCount);
    }

    rdplatform::ScopedManualClock m_Clock;
    const int64_t m_LiveBefore;
    std::set<uint64_t> m_Before;
    boost::asio::ip::tcp::acceptor m_Acceptor{HostileService(), {boost::asio::ip::address_v4::loopback(), 0}};
    std::vector<std::shared_ptr<CHttpConnection>> m_Connections;
};

// The new session's ID, or 0 when the request was refused.
uint32_t OpenSession(const RawSocket& peer)
{
    peer.Send(Get(In(0, 10000001, "&id=1234")));
    const Answer answer = ReadAnswer(peer);
    return answer.head.find("200 OK") != std::string::npos && answer.body.size() == 10
               ? uint32_t(std::stoul(answer.body.substr(2)))
               : 0;
}

// A request naming the session, with a packet number below its last one (answered at once).
void ComeBackTo(const RawSocket& peer, uint32_t session)
{
    peer.Send(Get(In(session, 10000000)));
    EXPECT_NE(ReadAnswer(peer).head.find("200 OK"), std::string::npos);
}

std::shared_ptr<HttpCarrier> CarrierOf(uint32_t session)
{
    const std::shared_ptr<RemoteSession> found = RemoteSessionManager::FindBySessionID(session);
    return found ? std::dynamic_pointer_cast<HttpCarrier>(found->GetCarrierByIndex(1)) : nullptr;
}

} // namespace

// One connection that sends new-session requests back to back, never using a session it got:
// each session it leaves ends at once instead of waiting for a connection that never comes.
TEST(TransportHostileTest, NewSessionsPipelinedOnOneConnectionLeaveOneOpen)
{
    RealSessionTunnel tunnel;
    RawSocket peer = tunnel.Open();
    constexpr int kRequests = 300;
    std::string requests;
    for (int i = 0; i < kRequests; ++i)
        requests += Get(In(0, 10000001, "&id=1234"));
    peer.Send(requests);
    for (int i = 0; i < kRequests; ++i)
        ASSERT_NE(ReadAnswer(peer).head.find("200 OK"), std::string::npos) << "request " << i;
    EXPECT_TRUE(rdtest::Eventually([&] { return tunnel.Live() <= 1; })) << tunnel.Live();
}

// Sessions whose peers came back to them but never identified themselves: one connection may open
// only a few, one address only a bounded number over many connections; the request beyond is
// refused and its connection closed. An identification makes room again.
TEST(TransportHostileTest, UnidentifiedSessionsAreBoundedPerConnectionAndPerAddress)
{
    {
        RealSessionTunnel tunnel;
        RawSocket peer = tunnel.Open();
        for (std::size_t i = 0; i < CHttpConnection::kMaxUnidentifiedSessionsPerConnection; ++i) {
            const uint32_t session = OpenSession(peer);
            ASSERT_NE(session, 0u) << "session " << i;
            ComeBackTo(peer, session);
        }
        EXPECT_EQ(OpenSession(peer), 0u);
        EXPECT_TRUE(peer.WaitForEnd());
        EXPECT_EQ(tunnel.Live(), int64_t(CHttpConnection::kMaxUnidentifiedSessionsPerConnection));
    }
    RealSessionTunnel tunnel;
    std::vector<RawSocket> peers;
    std::vector<uint32_t> sessions;
    for (uint32_t i = 0; i < CHttpConnection::kMaxUnidentifiedSessionsPerAddress + 4; ++i) {
        peers.push_back(tunnel.Open());
        if (const uint32_t session = OpenSession(peers.back()))
            sessions.push_back(session);
    }
    EXPECT_EQ(sessions.size(), CHttpConnection::kMaxUnidentifiedSessionsPerAddress);
    EXPECT_EQ(tunnel.Live(), int64_t(CHttpConnection::kMaxUnidentifiedSessionsPerAddress));
    EXPECT_TRUE(peers.back().WaitForEnd());

    const std::shared_ptr<RemoteSession> identified = RemoteSessionManager::FindBySessionID(sessions.front());
    ASSERT_TRUE(identified);
    rdtest::RunOnStrand(identified->GetStrand(), [&] { identified->SetPartnerIdentification(IdentifyRecord{}); });
    peers.push_back(tunnel.Open());
    EXPECT_NE(OpenSession(peers.back()), 0u);
}

// What peers rely on: a session whose connection went, or whose connection moved on to a new
// session after the peer had come back to it, is still joined by the peer's next request on a
// new connection, with a higher packet number.
TEST(TransportHostileTest, ASessionLeftByItsConnectionIsJoinedFromANewOne)
{
    RealSessionTunnel tunnel;
    RawSocket closed = tunnel.Open();
    const uint32_t lost = OpenSession(closed);
    closed = RawSocket();
    RawSocket pooled = tunnel.Open();
    const uint32_t left = OpenSession(pooled);
    ComeBackTo(pooled, left);
    ASSERT_NE(OpenSession(pooled), 0u);

    for (const uint32_t session : {lost, left}) {
        SCOPED_TRACE(session);
        RawSocket next = tunnel.Open();
        next.Send(Get(In(session, 10000005)));
        EXPECT_TRUE(rdtest::Eventually([&] {
            const std::shared_ptr<HttpCarrier> carrier = CarrierOf(session);
            return carrier && carrier->GetLastGETPacketNumber() == 10000005 && carrier->GetConnectionCount() == 1;
        }));
    }
}

// A client's connection pool may carry the handshake POSTs of successive fast sessions over one
// TCP connection: each handshake reads and echoes its own three bytes.
TEST(TransportHostileTest, OneConnectionCarriesTheFastHandshakesOfSuccessiveSessions)
{
    Tunnel tunnel;
    RawSocket post = tunnel.Open();
    for (int round = 0; round < 2; ++round) {
        RawSocket get = tunnel.Open();
        const auto session = tunnel.OpenSession(get, true);
        post.Send(Post(Out(session->GetCurrentSessionID(), 10000001, "&m=fast&id=1234"), CHttpConnection::kHttpFastProbe));
        EXPECT_EQ(get.Receive(3), CHttpConnection::kHttpFastProbe) << "round " << round;
        EXPECT_NE(ReadAnswer(post).Text().find("200 OK"), std::string::npos);
        EXPECT_TRUE(rdtest::Eventually(
            [&] { return session->m_Carrier->GetHttpFastState() == HttpCarrier::HttpFast_On; }))
            << "round " << round;
    }
}

// Requests that arrive together are read one after the other, and what comes after them is read
// as it was sent.
TEST(TransportHostileTest, PipelinedRequestsAndTheBytesAfterThemArriveIntact)
{
    Tunnel tunnel;
    RawSocket peer = tunnel.Open();
    const auto session = tunnel.OpenSession(peer);
    const uint32_t id = session->GetCurrentSessionID();
    peer.Send(Post(Out(id, 10000002), "AAAA") + Post(Out(id, 10000003), "BBBB"));
    EXPECT_NE(ReadAnswer(peer).Text().find("200 OK"), std::string::npos);
    EXPECT_NE(ReadAnswer(peer).Text().find("200 OK"), std::string::npos);
    peer.Send(Post(Out(id, 10000004), "CCCC"));
    EXPECT_NE(ReadAnswer(peer).Text().find("200 OK"), std::string::npos);
    EXPECT_TRUE(session->m_Carrier->WaitForReceived(12));
    EXPECT_EQ(session->m_Carrier->Received(), "AAAABBBBCCCC");
}

// Pipelined requests from a peer that reads none of the answers: the answers waiting to be
// written stay bounded, because the next request is read only once they have gone out.
TEST(TransportHostileTest, APeerThatNeverReadsCannotPileUpAnswers)
{
    Tunnel tunnel;
    // Well above loopback's segment size, so that the flood is not slowed by tiny windows.
    RawSocket peer = tunnel.Open(262144);
    const auto session = tunnel.OpenSession(peer);
    // A packet number below the last one is answered with a keep-alive beep each time.
    const std::string stale = Get(In(session->GetCurrentSessionID(), 10000000));
    const std::size_t total = 8u << 20;
    const std::size_t sent = FloodWithoutReading(peer, stale, total);
    rdtest::DrainStrand(*tunnel.connections[0]);
    EXPECT_LT(sent, total);
    EXPECT_LE(tunnel.connections[0]->GetSendQueueBytes(), CHttpConnection::kMaxUnsentAnswerBytes + 65536);

    // Once the peer reads, every whole request it sent is answered.
    const std::size_t requests = sent / stale.size();
    std::size_t answers = 0;
    std::string tail;
    while (answers < requests) {
        const std::string bytes = ReceiveSome(peer);
        if (bytes.empty())
            break;
        tail += bytes;
        for (std::size_t at = 0; (at = tail.find("HTTP/1.1 200 OK", at)) != std::string::npos; at += 15)
            ++answers;
        tail.erase(0, tail.size() > 14 ? tail.size() - 14 : 0);
    }
    EXPECT_EQ(answers, requests);
}

// A peer that takes a large answer's first bytes and then stops reading: once the write has made
// no progress for a whole writing time-out the connection ends, instead of re-arming for ever.
TEST(TransportHostileTest, AWriteThatStallsForAWholeTimeOutEndsTheConnection)
{
    rdplatform::ScopedManualClock clock;
    Tunnel tunnel;
    RawSocket peer = tunnel.Open(16384);
    const auto session = tunnel.OpenSession(peer);
    const std::shared_ptr<CHttpConnection> connection = tunnel.connections[0];
    session->m_Carrier->Queue(std::string(4u << 20, 'x'));
    peer.Send(Get(In(session->GetCurrentSessionID(), 10000002)));
    ASSERT_TRUE(rdtest::Eventually([&] { return connection->GetSendQueueBytes() > 0; }));

    for (int round = 0; round < 10 && !connection->IsClosing(); ++round) {
        clock.Advance(std::chrono::milliseconds(CHttpConnection::kTimeoutWriting).count());
        rdtest::RunDueTimers(HostileService());
        rdtest::DrainStrand(*connection);
    }
    EXPECT_TRUE(connection->IsClosing());
}

// A peer that reads slowly but steadily keeps its connection through many writing time-outs.
TEST(TransportHostileTest, AWriteThatKeepsMovingOutlivesTheWritingTimeOut)
{
    rdplatform::ScopedManualClock clock;
    Tunnel tunnel;
    // Buffers above loopback's segment size, so that the stream is not slowed by tiny windows;
    // the answer stays far larger than they hold.
    RawSocket peer = tunnel.Open(262144);
    const auto session = tunnel.OpenSession(peer);
    const std::shared_ptr<CHttpConnection> connection = tunnel.connections[0];
    session->m_Carrier->Queue(std::string(16u << 20, 'x'));
    peer.Send(Get(In(session->GetCurrentSessionID(), 10000002)));
    ASSERT_TRUE(rdtest::Eventually([&] { return connection->GetSendQueueBytes() > 0; }));

    // Each round the peer reads a little at a time until the connection has written more; how
    // much the kernel lets through per read depends on its buffers and the machine's load.
    for (int round = 0; round < 6; ++round) {
        const uint64_t queued = connection->GetSendQueueBytes();
        ASSERT_GT(queued, 0u) << "round " << round;
        ASSERT_TRUE(rdtest::Eventually([&] {
            char buffer[16384];
            (void)recv(peer.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
            return connection->GetSendQueueBytes() < queued;
        })) << "round " << round;
        clock.Advance(std::chrono::milliseconds(CHttpConnection::kTimeoutWriting).count());
        rdtest::RunDueTimers(HostileService());
        rdtest::DrainStrand(*connection);
    }
    EXPECT_FALSE(connection->IsClosing());
}

// A graceful stop first writes what is queued; a peer that reads none of it must not hold the
// stopping connection for ever. One that keeps reading is drained to the end.
TEST(TransportHostileTest, AStopWhoseQueueCannotDrainEndsAfterTheShutdownLimit)
{
    for (const bool peerReads : {false, true}) {
        rdplatform::ScopedManualClock clock;
        rdtest::TcpConnectionPair pair;
        pair.Attach(RemoteSession::Dir_Incoming, RemoteSession::SessionType_Unknown);
        pair.AcceptIncoming();
        ShrinkBuffers(pair.peer.Get());
        ShrinkBuffers(pair.connection->GetSocket().socket.native_handle());
        const std::size_t size = 1u << 20;
        pair.connection->SendData(rdtest::Bytes(std::string(size, 'x')), {});
        ASSERT_TRUE(rdtest::Eventually([&] { return pair.connection->GetSendQueueBytes() > 0; }));
        pair.connection->Stop();
        rdtest::DrainStrand(*pair.connection);

        std::size_t read = 0;
        for (int round = 0; round < 40 && !pair.connection->IsClosing() && read < size; ++round) {
            if (peerReads) {
                const uint64_t queued = pair.connection->GetSendQueueBytes();
                read += pair.peer.Receive(std::min<std::size_t>(65536, size - read)).size();
                ASSERT_TRUE(rdtest::Eventually([&] { return pair.connection->GetSendQueueBytes() < queued || read == size; }));
            }
            clock.Advance(IConnection::ShutdownTimeoutSeconds * 1000);
            rdtest::RunDueTimers(HostileService());
            rdtest::DrainStrand(*pair.connection);
        }
        if (peerReads) {
            EXPECT_EQ(read, size);
        } else {
            EXPECT_TRUE(pair.connection->IsClosing());
        }
    }
}

// An identification costs a peer one command: one connection that identifies itself over each
// session it opens and then moves on to the next must not pile up sessions that wait for it.
TEST(TransportHostileTest, SessionsIdentifiedAndLeftByOneConnectionDoNotPileUp)
{
    RealSessionTunnel tunnel;
    RawSocket peer = tunnel.Open();
    IdentifyRecord record;
    record.constant = IdentifyRecord::kConstant;
    record.version = IdentifyRecord::kOwnVersion;
    const auto bytes = record.ToBytes();
    std::vector<uint8_t> frame;
    rdhelper::CCommand(rdhelper::CMD_IDENTIFY, bytes.data(), uint32_t(bytes.size())).WriteV1ToBuffer(frame);
    const std::string identify(frame.begin(), frame.end());

    constexpr uint32_t kSessions = 3 * CHttpConnection::kMaxWaitingSessionsPerAddress;
    for (uint32_t i = 0; i < kSessions; ++i) {
        const uint32_t session = OpenSession(peer);
        if (session == 0)
            break;
        peer.Send(Post(Out(session, 10000001), identify));
        ASSERT_NE(ReadAnswer(peer).head.find("200 OK"), std::string::npos) << "session " << i;
        const std::shared_ptr<RemoteSession> made = RemoteSessionManager::FindBySessionID(session);
        ASSERT_TRUE(made);
        ASSERT_TRUE(rdtest::Eventually([&] { return made->IsPartnerIdentified(); })) << "session " << i;
    }
    EXPECT_LE(tunnel.Live(), int64_t(CHttpConnection::kMaxWaitingSessionsPerAddress)) << tunnel.Live();
}
