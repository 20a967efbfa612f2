#include "transport/CHttpConnection.h"

#include "core/CCommand.h"
#include "core/Logging.h"
#include "ipc/CIOService.h"
#include "ipc/TcpSocketHolder.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"
#include "support/Eventually.h"
#include "support/FakeHttpCarrier.h"
#include "support/HttpTunnelServerFixture.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/TcpConnectionFixture.h"
#include "transport/ConnectionManager.h"
#include "transport/HttpCarrier.h"

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

using namespace rdasiolib;
using rdtest::RawSocket;

namespace {

using namespace rdtest::tunnel;

boost::asio::io_context& HttpService() { return *rdhelper::CIOService::GetIOService(); }

const std::string kNoCache = "Pragma: no-cache\r\nCache-control: no-cache, no-store\r\n";
const std::string kOctets = "Content-Type: application/octet-stream\r\n";
const std::string kHtml = "Content-Type: text/html\r\n";

std::string BeepFrame()
{
    std::vector<uint8_t> frame;
    rdhelper::CCommand(rdhelper::CMD_KEEPALIVEBEEP).WriteV1ToBuffer(frame);
    return std::string(frame.begin(), frame.end());
}

} // namespace

TEST(CHttpConnectionTest, ANewSessionIsAnsweredWithItsIdNormalOrFast)
{
    for (const bool fast : {false, true}) {
        Tunnel tunnel;
        RawSocket peer = tunnel.Open();
        peer.Send(Get(In(0, 10000001, std::string(fast ? "&m=fast" : "") + "&id=1234")));
        const Answer answer = ReadAnswer(peer, fast ? 14 : std::string::npos);
        rdtest::DrainStrand(*tunnel.connections[0]);

        const auto session = tunnel.registry.Last();
        ASSERT_TRUE(session);
        const std::string id = std::to_string(session->GetCurrentSessionID());
        EXPECT_EQ(answer.head, "HTTP/1.1 200 OK\r\n" + kNoCache + kOctets + "Content-length: " + (fast ? "17" : "10") +
                                   "\r\n\r\n");
        EXPECT_EQ(answer.body, std::string("\x17\x24") + (fast ? "fast" : "") + id);
        EXPECT_EQ(id.size(), 8u);
        EXPECT_EQ(session->GetClientID(), 1234u);
        EXPECT_EQ(session->m_Carrier->GetLastGETPacketNumber(), 10000001u);
        EXPECT_EQ(session->m_Carrier->GetHttpFastState(),
                  fast ? HttpCarrier::HttpFast_HandshakePending : HttpCarrier::HttpFast_Off);
        EXPECT_EQ(session->m_Carrier->GetRemoteIp(), 0x7f000001u);
        EXPECT_FALSE(rdtest::PeerEnded(peer));
    }
}

TEST(CHttpConnectionTest, TheFastHandshakeEchoesTheProbeAndDecidesTheMode)
{
    struct Row {
        std::string body;
        std::string echo;
        int32_t state;
    };
    const Row rows[] = {
        {CHttpConnection::kHttpFastProbe, CHttpConnection::kHttpFastProbe, HttpCarrier::HttpFast_On},
        {std::string(CHttpConnection::kHttpFastProbe, 2) + "x", std::string(CHttpConnection::kHttpFastProbe, 2) + "0",
         HttpCarrier::HttpFast_Failed},
    };
    for (const Row& row : rows) {
        Tunnel tunnel;
        RawSocket get = tunnel.Open();
        const auto session = tunnel.OpenSession(get, true);
        const uint32_t id = session->GetCurrentSessionID();

        RawSocket post = tunnel.Open();
        post.Send(Post(Out(id, 10000001, "&m=fast&id=1234"), row.body));
        EXPECT_EQ(get.Receive(3), row.echo);
        const Answer answer = ReadAnswer(post);
        EXPECT_EQ(answer.head, "HTTP/1.1 200 OK\r\n" + kNoCache + "Content-length: 0\r\n\r\n");
        EXPECT_TRUE(rdtest::Eventually([&] { return session->m_Carrier->GetHttpFastState() == row.state; }));
    }
}

TEST(CHttpConnectionTest, WithoutAHandshakeByteTheOpenAnswerIsFilledWithZerosAfterThreeSeconds)
{
    rdplatform::ScopedManualClock clock;
    Tunnel tunnel;
    RawSocket get = tunnel.Open();
    const auto session = tunnel.OpenSession(get, true);
    // The written answer re-arms the time-out; let that happen before the clock moves.
    ASSERT_TRUE(rdtest::Eventually([&] { return tunnel.connections[0]->GetSendQueueCount() == 0; }));
    rdtest::DrainStrand(*tunnel.connections[0]);

    clock.Advance(2999);
    rdtest::RunDueTimers(HttpService());
    rdtest::DrainStrand(*tunnel.connections[0]);
    EXPECT_EQ(session->m_Carrier->GetHttpFastState(), HttpCarrier::HttpFast_HandshakePending);
    clock.Advance(1);
    rdtest::RunDueTimers(HttpService());
    EXPECT_EQ(get.Receive(3), "000");
    EXPECT_EQ(session->m_Carrier->GetHttpFastState(), HttpCarrier::HttpFast_HandshakeTimedOut);
}

TEST(CHttpConnectionTest, FixedPagesAndRefusalsAreAnsweredAndClose)
{
    struct Row {
        std::string request;
        std::string answer;
    };
    const std::string close = "Connection: close\r\n";
    const Row rows[] = {
        {Get("/robots.txt"), "HTTP/1.1 200 OK\r\n" + kNoCache + "Content-Type: text/plain\r\n" + close +
                                 "Content-length: 30\r\n\r\nUser-agent: *\r\nDisallow: /\r\n\r\n"},
        {Get("/some/where/robots.txt?x=1", "1.0"), "HTTP/1.0 200 OK\r\n" + kNoCache + "Content-Type: text/plain\r\n" +
                                                        close + "Content-length: 30\r\n\r\nUser-agent: *\r\nDisallow: /\r\n\r\n"},
        {Get("/favicon.ico"), "HTTP/1.1 404 Not Found\r\n" + kNoCache + close + "Content-length: 0\r\n\r\n"},
        {Get("/crossdomain.xml"), "HTTP/1.1 200 OK\r\n" + kNoCache + "Content-Type: text/xml\r\n" + close +
                                      "Content-length: " + std::to_string(CHttpConnection::CrossDomainPolicyBody().size()) +
                                      "\r\n\r\n" + CHttpConnection::CrossDomainPolicyBody()},
        {Get(In(12345678, 10000002)), "HTTP/1.1 400 Bad Request\r\n" + kNoCache + kHtml + close +
                                          "Content-length: 47\r\n\r\n<html><body>SessionID not found</body></html>\r\n"},
        {Post(Out(12345678, 10000002), std::string(100, 'x')),
         "HTTP/1.1 400 Bad Request\r\n" + kNoCache + kHtml + close +
             "Content-length: 47\r\n\r\n<html><body>SessionID not found</body></html>\r\n"},
        {Get("/din.aspx?s=0&s=0&p=1"), "HTTP/1.1 404 Not Found\r\n" + kNoCache + close + "Content-length: 0\r\n\r\n"},
        {Get("/din.aspx?s=0"), "HTTP/1.1 404 Not Found\r\n" + kNoCache + close + "Content-length: 0\r\n\r\n"},
        {Get("/din.aspx?s=0&p=1&data=AAAA"), "HTTP/1.1 404 Not Found\r\n" + kNoCache + close + "Content-length: 0\r\n\r\n"},
        {Get("/index.html"), "HTTP/1.1 404 Not Found\r\n" + kNoCache + close + "Content-length: 0\r\n\r\n"},
        {"POST /dout.aspx?s=0&p=1 HTTP/1.1\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n" + kNoCache + close + "Content-length: 0\r\n\r\n"},
        {"PUT /din.aspx HTTP/1.1\r\n\r\n", "HTTP/1.1 501 Not Implemented\r\n" + kNoCache + close + "Content-length: 0\r\n\r\n"},
        // Answers due while a body is still unread are written all the same.
        {"PUT /din.aspx HTTP/1.1\r\nContent-length: 9\r\n\r\n",
         "HTTP/1.1 501 Not Implemented\r\n" + kNoCache + close + "Content-length: 0\r\n\r\n"},
        {"POST /favicon.ico HTTP/1.1\r\nContent-length: 9\r\n\r\n",
         "HTTP/1.1 404 Not Found\r\n" + kNoCache + close + "Content-length: 0\r\n\r\n"},
    };
    for (const Row& row : rows) {
        Tunnel tunnel;
        RawSocket peer = tunnel.Open();
        peer.Send(row.request);
        const Answer answer = ReadAnswer(peer);
        EXPECT_EQ(answer.head + answer.body, row.answer) << row.request;
        EXPECT_TRUE(peer.WaitForEnd()) << row.request;
    }
}

TEST(CHttpConnectionTest, AFastPostToAnUnknownSessionEndsWithoutAnAnswer)
{
    Tunnel tunnel;
    RawSocket peer = tunnel.Open();
    peer.Send("POST " + Out(12345678, 10000002) + " HTTP/1.1\r\nContent-length: 500000\r\n\r\n");
    EXPECT_TRUE(peer.WaitForEnd());
}

TEST(CHttpConnectionTest, KeepAliveAndCloseFollowTheVersionAndTheRequest)
{
    struct Row {
        std::string version;
        std::string fields;
        std::string connectionLine;
        bool ends;
    };
    const Row rows[] = {
        {"1.1", "", "", false},
        {"1.1", "Connection: close\r\n", "Connection: close\r\n", true},
        {"1.0", "", "Connection: close\r\n", true},
        {"1.0", "Connection: Keep-Alive\r\n", "Connection: Keep-alive\r\n", false},
        {"1.0", "X-Connection: keep-alive\r\n", "Connection: Keep-alive\r\n", false},
    };
    for (const Row& row : rows) {
        Tunnel tunnel;
        RawSocket peer = tunnel.Open();
        peer.Send(Get(In(0, 10000001), row.version, row.fields));
        const Answer answer = ReadAnswer(peer);
        EXPECT_EQ(answer.head, "HTTP/" + row.version + " 200 OK\r\n" + kNoCache + kOctets + row.connectionLine +
                                   "Content-length: 10\r\n\r\n")
            << row.version << row.fields;
        if (row.ends) {
            EXPECT_TRUE(peer.WaitForEnd()) << row.version << row.fields;
        } else {
            // Still open: a second request on the same connection is answered.
            peer.Send(Get("/robots.txt"));
            EXPECT_EQ(ReadAnswer(peer).body, CHttpConnection::RobotsBody()) << row.version << row.fields;
        }
    }
}

TEST(CHttpConnectionTest, GetsFetchQueuedBytesByPacketNumber)
{
    Tunnel tunnel;
    RawSocket peer = tunnel.Open();
    const auto session = tunnel.OpenSession(peer);
    const uint32_t id = session->GetCurrentSessionID();
    rdtest::FakeHttpCarrier& carrier = *session->m_Carrier;

    // Queued before the GET: answered at once.
    carrier.Queue("first");
    peer.Send(Get(In(id, 10000002)));
    EXPECT_EQ(ReadAnswer(peer).body, "first");
    // The same packet again: the same bytes again.
    peer.Send(Get(In(id, 10000002)));
    EXPECT_EQ(ReadAnswer(peer).body, "first");
    // An older one: a keep-alive beep in V1 framing.
    peer.Send(Get(In(id, 10000001)));
    const Answer beep = ReadAnswer(peer);
    EXPECT_EQ(beep.head, "HTTP/1.1 200 OK\r\n" + kNoCache + kOctets + "Content-length: " +
                             std::to_string(BeepFrame().size()) + "\r\n\r\n");
    EXPECT_EQ(beep.body, BeepFrame());
    // A new one waits until the carrier has something; the carrier's own sends end in the answer.
    peer.Send(Get(In(id, 10000004)));
    rdtest::DrainStrand(*tunnel.connections[0]);
    EXPECT_EQ(rdtest::Pending(peer), "");
    tunnel.connections[0]->SendData(rdtest::Bytes("later"), {});
    EXPECT_EQ(ReadAnswer(peer).body, "later");
    EXPECT_EQ(carrier.GetLastGETPacketNumber(), 10000004u);
}

TEST(CHttpConnectionTest, AnImmediateNormalAnswerOfMoreThan5119BytesCarriesTheMeasuringHeader)
{
    struct Row {
        std::size_t queued;
        bool measured;
    };
    for (const Row row : {Row{5120, true}, Row{5119, false}}) {
        Tunnel tunnel;
        RawSocket peer = tunnel.Open();
        const auto session = tunnel.OpenSession(peer);
        session->m_Carrier->Queue(std::string(row.queued, 'm'));
        peer.Send(Get(In(session->GetCurrentSessionID(), 10000002)));
        const Answer answer = ReadAnswer(peer);
        EXPECT_EQ(answer.head, "HTTP/1.1 200 OK\r\n" + kNoCache + kOctets + (row.measured ? "X-Measure: 1\r\n" : "") +
                                   "Content-length: " + std::to_string(row.queued) + "\r\n\r\n");
        EXPECT_EQ(answer.body.size(), row.queued);
    }
}

TEST(CHttpConnectionTest, PostBodiesReachTheCarrierOncePerPacket)
{
    Tunnel tunnel;
    RawSocket peer = tunnel.Open();
    const auto session = tunnel.OpenSession(peer);
    const uint32_t id = session->GetCurrentSessionID();
    rdtest::FakeHttpCarrier& carrier = *session->m_Carrier;

    struct Row {
        uint32_t packet;
        std::string body;
        std::string delivered;  // all delivered so far
    };
    const Row rows[] = {
        {10000001, "hello", "hello"},
        {10000001, "hello, again", "hello, again"},  // a repeat delivers only what is new
        {10000000, "stale", "hello, again"},         // an older packet is read and dropped
        {10000003, "!", "hello, again!"},            // a gap is logged, the bytes delivered
    };
    for (const Row& row : rows) {
        peer.Send(Post(Out(id, row.packet), row.body));
        const Answer answer = ReadAnswer(peer);
        EXPECT_EQ(answer.head, "HTTP/1.1 200 OK\r\n" + kNoCache + "Content-length: 0\r\n\r\n") << row.packet;
        EXPECT_TRUE(carrier.WaitForReceived(row.delivered.size()));
        EXPECT_EQ(carrier.Received(), row.delivered) << row.packet;
    }
    EXPECT_EQ(carrier.GetLastPOSTPacketNumber(), 10000003u);
    // A GET that carries client bytes delivers them as the next POST packet.
    peer.Send(Get(Out(id, 10000004, "&data=IQ==")));
    EXPECT_EQ(ReadAnswer(peer).head, "HTTP/1.1 200 OK\r\n" + kNoCache + "Content-length: 0\r\n\r\n");
    EXPECT_TRUE(carrier.WaitForReceived(14));
    EXPECT_EQ(carrier.Received(), "hello, again!!");
}

// A body read in pieces reaches the carrier piece by piece; each delivery is the carrier's to
// keep while the connection reads on, also into the next request on the same connection.
TEST(CHttpConnectionTest, DeliveredPostBytesStayIntactWhileTheConnectionReadsOn)
{
    Tunnel tunnel;
    RawSocket peer = tunnel.Open();
    const auto session = tunnel.OpenSession(peer);
    const uint32_t id = session->GetCurrentSessionID();
    rdtest::FakeHttpCarrier& carrier = *session->m_Carrier;
    carrier.KeepDeliveries();

    std::string sent;
    const std::pair<uint32_t, std::string> posts[] = {{10000001, "abc"}, {10000002, "xyz"}};
    for (const auto& [packet, letters] : posts) {
        // Pieces above the size that is copied and below the read size.
        constexpr std::size_t kPiece = 5000;
        std::string body;
        for (char letter : letters)
            body += std::string(kPiece, letter);
        const std::string request = Post(Out(id, packet), body);
        // The head with the first piece, then one piece per read.
        peer.Send(request.substr(0, request.size() - body.size() + kPiece));
        for (std::size_t at = 0; at < body.size(); at += kPiece) {
            if (at > 0)
                peer.Send(body.substr(at, kPiece));
            sent += body.substr(at, kPiece);
            ASSERT_TRUE(carrier.WaitForReceived(sent.size()));
        }
        EXPECT_EQ(ReadAnswer(peer).head, "HTTP/1.1 200 OK\r\n" + kNoCache + "Content-length: 0\r\n\r\n");
    }
    EXPECT_EQ(carrier.Received(), sent);
    EXPECT_EQ(carrier.HeldDeliveries(), sent);
}

TEST(CHttpConnectionTest, OnlyThePeerThatOpenedASessionMayJoinIt)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Critical);
    struct Row {
        uint32_t sessionAddress;
        std::string id;
        bool admitted;
    };
    const Row rows[] = {
        {0x7f000001, "", true},
        {0x7f000001, "&id=1234", true},
        {0x7f000001, "&id=999", false},
        {0x0a010203, "", false},
        {0x0a010203, "&id=1234", false},
    };
    int refusals = 0;
    for (const Row& row : rows) {
        Tunnel tunnel;
        const auto session = tunnel.registry.Make();
        session->setClientID(1234);
        session->m_Carrier->TakePeerAddress(row.sessionAddress);
        session->m_Carrier->Queue("for the owner");
        RawSocket peer = tunnel.Open();
        peer.Send(Get(In(session->GetSessionID(), 10000001, row.id)));
        const Answer answer = ReadAnswer(peer);
        refusals += !row.admitted;
        if (row.admitted) {
            EXPECT_EQ(answer.body, "for the owner") << row.sessionAddress << row.id;
        } else {
            EXPECT_EQ(answer.body, CHttpConnection::UnknownSessionBody()) << row.sessionAddress << row.id;
            EXPECT_TRUE(peer.WaitForEnd());
        }
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "::CheckRemoteSession(): Request for SessionID"), refusals);
}

TEST(CHttpConnectionTest, ASecondConnectionJoinsTheSessionItNames)
{
    Tunnel tunnel;
    RawSocket first = tunnel.Open();
    const auto session = tunnel.OpenSession(first);
    RawSocket second = tunnel.Open();
    second.Send(Post(Out(session->GetCurrentSessionID(), 10000001), "abc"));
    ReadAnswer(second);
    EXPECT_EQ(tunnel.connections[1]->GetCarrier(), session->m_Carrier);
    EXPECT_EQ(session->m_Carrier->GetConnectionContainer().GetCount(), 2u);
    EXPECT_EQ(session->m_Carrier->Received(), "abc");
}

TEST(CHttpConnectionTest, TheSelftestPageIsAnsweredAndCloses)
{
    Tunnel tunnel;
    RawSocket peer = tunnel.Open();
    peer.Send(Get("/selftest"));
    const Answer answer = ReadAnswer(peer);
    EXPECT_EQ(answer.head.substr(0, answer.head.find("Content-length")),
              "HTTP/1.1 200 OK\r\n" + kNoCache + kHtml + "Connection: close\r\n");
    const std::string& page = answer.body;
    EXPECT_EQ(page.rfind("<HTML><HEAD><TITLE>Rondelmark Selftest</TITLE></HEAD><BODY><H2>Rondelmark Selftest</H2><table>"
                         "<tr><td>ID</td><td><b>",
                         0),
              0u);
    const std::size_t machine = page.find("<tr><td>Machine </td><td><b>");
    const std::size_t version = page.find("<tr><td>Version</td><td><b>");
    EXPECT_NE(machine, std::string::npos);
    EXPECT_LT(machine, version);
    const std::string tail = "</b></td></tr></table><P>-> <b>SELFTEST PASSED</b></P><P>-> <b>NETWORK STATUS OK</b></P>"
                             "</BODY></HTML>";
    ASSERT_GE(page.size(), tail.size());
    EXPECT_EQ(page.substr(page.size() - tail.size()), tail);
    EXPECT_TRUE(peer.WaitForEnd());
}

TEST(CHttpConnectionTest, InFastModeOneAnswerCarriesEveryQueuedPieceWithoutANewHead)
{
    Tunnel tunnel;
    RawSocket peer = tunnel.Open();
    const auto session = tunnel.OpenSession(peer);
    session->m_Carrier->SetHttpFastState(HttpCarrier::HttpFast_On);
    session->m_Carrier->Queue(std::string(6000, 'a'));
    peer.Send(Get(In(session->GetCurrentSessionID(), 10000002)));
    const Answer answer = ReadAnswer(peer, 6000);
    EXPECT_EQ(answer.head, "HTTP/1.1 200 OK\r\n" + kNoCache + kOctets + "Content-length: 500000\r\n\r\n");
    EXPECT_EQ(answer.body, std::string(6000, 'a'));
    session->m_Carrier->Queue("more");
    EXPECT_EQ(peer.Receive(4), "more");
}

TEST(CHttpConnectionTest, AnIdleGetOfARoutingSessionGetsABeepAfterSixSeconds)
{
    rdplatform::ScopedManualClock clock;
    Tunnel tunnel(RemoteSession::SessionType_RoutingSession);
    RawSocket peer = tunnel.Open();
    const auto session = tunnel.OpenSession(peer);
    peer.Send(Get(In(session->GetCurrentSessionID(), 10000002)));
    ASSERT_TRUE(rdtest::Eventually([&] { return session->m_Carrier->GetLastGETPacketNumber() == 10000002; }));
    rdtest::DrainStrand(*tunnel.connections[0]);
    clock.Advance(5999);
    rdtest::RunDueTimers(HttpService());
    rdtest::DrainStrand(*tunnel.connections[0]);
    EXPECT_EQ(rdtest::Pending(peer), "");
    clock.Advance(1);
    rdtest::RunDueTimers(HttpService());
    EXPECT_EQ(ReadAnswer(peer).body, BeepFrame());
    EXPECT_EQ(session->m_Carrier->SentTypes(), std::vector<uint16_t>{rdhelper::CMD_KEEPALIVEBEEP});
}

// A routing session's POST times out 21 seconds after the last body bytes came: a longer wait
// armed before the POST does not hold it off, and bytes that come later move it on.
TEST(CHttpConnectionTest, APostTimesOutTwentyOneSecondsAfterItsLastBytes)
{
    struct Row {
        const char* name;
        uint64_t lateByteAt;  // 0: none
        uint64_t timeoutAt;
    };
    const Row rows[] = {
        {"the body stops", 0, 21000},
        {"one more byte at 20 s", 20000, 41000},
    };
    for (const Row& row : rows) {
        rdplatform::ScopedManualClock clock;
        rdtest::LogCapture log(rdhelper::LogLevel::Info);
        Tunnel tunnel(RemoteSession::SessionType_RoutingSession);
        RawSocket peer = tunnel.Open();
        const auto session = tunnel.OpenSession(peer);
        rdtest::FakeHttpCarrier& carrier = *session->m_Carrier;
        const auto settle = [&] {
            rdtest::RunDueTimers(HttpService());
            rdtest::DrainStrand(*tunnel.connections[0]);
        };
        const auto timedOut = [&] { return rdtest::CountContaining(log.Lines(), "POST-Request timed out"); };
        peer.Send("POST " + Out(session->GetCurrentSessionID(), 10000001) +
                  " HTTP/1.1\r\nHost: router\r\nContent-length: 10\r\n\r\n12345");
        ASSERT_TRUE(carrier.WaitForReceived(5)) << row.name;
        rdtest::DrainStrand(*tunnel.connections[0]);
        uint64_t now = 0;
        if (row.lateByteAt != 0) {
            clock.Advance(row.lateByteAt);
            now = row.lateByteAt;
            settle();
            peer.Send("6");
            ASSERT_TRUE(carrier.WaitForReceived(6)) << row.name;
            rdtest::DrainStrand(*tunnel.connections[0]);
        }
        // Past the deadline that the POST's first bytes set, then up to a millisecond before the
        // last bytes' deadline.
        for (const uint64_t at : {std::max<uint64_t>(now, 21500), row.timeoutAt - 1}) {
            if (at <= now || at >= row.timeoutAt)
                continue;
            clock.Advance(at - now);
            now = at;
            settle();
            EXPECT_EQ(timedOut(), 0) << row.name << " at " << at;
        }
        clock.Advance(row.timeoutAt - now);
        settle();
        EXPECT_EQ(timedOut(), 1) << row.name;
    }
}

TEST(CHttpConnectionTest, UriFieldsAndEscapes)
{
    auto parse = [](const std::string& uri) {
        CHttpConnection::UriFields fields;
        const bool ok = CHttpConnection::ParseGetURI(CHttpConnection::UnescapeUri(uri), fields);
        return std::make_tuple(ok, uint32_t(fields.pathType), fields.sessionId, fields.packetNumber, fields.clientId,
                               fields.fast, fields.uploadData);
    };
    using T = std::tuple<bool, uint32_t, uint32_t, uint32_t, uint32_t, bool, std::string>;
    EXPECT_EQ(parse("/din.aspx?s=00000000&m=fast&id=7&client=Halvorn&p=10000001"), (T{true, 1, 0, 10000001, 7, true, ""}));
    EXPECT_EQ(parse("/din.aspx%3Fs%3D5%26p%3D6"), (T{true, 1, 5, 6, 0, false, ""}));
    EXPECT_EQ(parse("/din.aspx?s=5&&&p=6&rnd=1&retry=2&vm=3&other=4"), (T{true, 1, 5, 6, 0, false, ""}));
    EXPECT_EQ(parse("/x/dout.aspx?s=1&p=2&data=aGk="), (T{true, 2, 1, 2, 0, false, "hi"}));
    EXPECT_EQ(parse("/din.aspx?s=1&p=2&data=aGk="), (T{false, 1, 1, 2, 0, false, ""}));
    EXPECT_EQ(parse("/din.aspx?s=1%2F&p=2"), (T{false, 1, 0, 0, 0, false, ""}));
    EXPECT_EQ(parse("/din.aspx?s=1&p=4294967296"), (T{false, 1, 1, 0, 0, false, ""}));
    EXPECT_EQ(parse("/din.aspx?s=1&p=2&p=3"), (T{false, 1, 1, 2, 0, false, ""}));
    EXPECT_EQ(parse("/din.aspx?id=x&s=1&p=2"), (T{false, 1, 0, 0, 0, false, ""}));
    EXPECT_EQ(parse("/DIN.aspx?s=1&p=2"), (T{false, 0, 0, 0, 0, false, ""}));
    EXPECT_EQ(parse("/selftest?anything"), (T{true, 4, 0, 0, 0, false, ""}));
}
