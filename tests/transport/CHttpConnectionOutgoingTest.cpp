#include "transport/CHttpConnectionOutgoing.h"

#include "core/ClientIdForServer.h"
#include "core/HttpUserAgent.h"
#include "core/TextConversion.h"
#include "core/Logging.h"
#include "ipc/Base64.h"
#include "support/ConnectResults.h"
#include "support/Eventually.h"
#include "support/FakeCarrier.h"
#include "support/FakeHttpServer.h"
#include "support/HttpRequestRun.h"
#include "support/FakeHttpCarrier.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/TcpConnectionFixture.h"
#include "transport/AsioLibError.h"
#include "transport/CHttpConnection.h"
#include "transport/HttpCarrier.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

using namespace rdasiolib;
using rdtest::ConnectResults;
using rdtest::FakeHttpServer;
using rdtest::HttpAnswer;
using rdtest::HttpRequestRecord;

namespace {

constexpr uint32_t kOwnId = 987654321;
// The server's eight digits; the client writes the number without its leading zeros.
const std::string kSessionDigits = "00001234";
constexpr uint32_t kSessionId = 1234;
const std::string kMagic(reinterpret_cast<const char*>(CHttpConnection::kNewSessionMagic), 2);

// Pieces handed from the test (or one request) to a waiting answer; Take gives up once stopped.
class Mailbox {
public:
    void Put(std::optional<std::string> piece)
    {
        std::lock_guard held(m_Lock);
        m_Pieces.push_back(std::move(piece));
        m_Changed.notify_all();
    }
    // The next piece; empty for an end marker or once stopped.
    std::optional<std::string> Take()
    {
        std::unique_lock held(m_Lock);
        m_Changed.wait(held, [&] { return m_Stopped || !m_Pieces.empty(); });
        if (m_Pieces.empty())
            return std::nullopt;
        std::optional<std::string> piece = std::move(m_Pieces.front());
        m_Pieces.pop_front();
        return piece;
    }
    void Stop()
    {
        std::lock_guard held(m_Lock);
        m_Stopped = true;
        m_Changed.notify_all();
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::deque<std::optional<std::string>> m_Pieces;
    bool m_Stopped = false;
};

HttpAnswer Octets(const std::string& body)
{
    HttpAnswer answer;
    answer.headers = {{"Content-Type", "application/octet-stream"}};
    answer.body = body;
    return answer;
}

// Plays the server end of one tunnel session: the new-session answer as the test scripts it, the
// fast probe echoed (or as scripted), POSTs recorded and answered, read GETs answered with what
// the test queues. Optionally a proxy that wants Basic "user:secret" first.
struct FakeTunnelServer {
    // Body of the normal-mode answer, or the 14 fast bytes (and whatever the test adds).
    std::string sessionAnswer = kMagic + kSessionDigits;
    bool fast = false;
    // What the open fast answer sends after the probe POST: the probe as the pieces given.
    std::function<std::vector<std::string>(const std::string& probe)> echo = [](const std::string& probe) {
        return std::vector<std::string>{probe};
    };
    bool holdPosts = false;
    bool holdSessionAnswer = false;
    bool wantsProxyAuthorization = false;
    // A read GET whose target holds this is answered 407.
    std::string challengeReadsWith;

    Mailbox echoes;
    Mailbox reads;
    Mailbox postRelease;
    FakeHttpServer server{[this](const HttpRequestRecord& request) { return Answer(request); }};

    ~FakeTunnelServer()
    {
        echoes.Stop();
        reads.Stop();
        postRelease.Stop();
    }

    // The host text for Connect: the client writes no port of its own.
    std::string Host() const { return "127.0.0.1:" + std::to_string(server.Port()); }

    HttpAnswer Answer(const HttpRequestRecord& request)
    {
        static const std::string credentials =
            "Basic " + rdhelper::Base64Encode(reinterpret_cast<const uint8_t*>("user:secret"), 11);
        const bool challenge = !challengeReadsWith.empty() && request.target.find(challengeReadsWith) != std::string::npos;
        if ((wantsProxyAuthorization && request.Header("Proxy-Authorization") != credentials) || challenge) {
            HttpAnswer answer;
            answer.status = 407;
            answer.reason = "Proxy Authentication Required";
            answer.headers = {{"Proxy-Authenticate", "Basic realm=\"first\""},
                              {"Proxy-Authenticate", "Basic realm=\"second\""}};
            return answer;
        }
        if (request.method == "POST") {
            if (request.target.find("&m=fast") != std::string::npos && request.target.find("p=10000001") != std::string::npos) {
                for (const std::string& piece : echo(request.body))
                    echoes.Put(piece);
                echoes.Put(std::nullopt);
            } else if (holdPosts) {
                postRelease.Take();
            }
            return Octets("");
        }
        if (request.target.find("s=00000000") != std::string::npos) {
            if (holdSessionAnswer) {
                HttpAnswer held;
                held.hold = true;
                return held;
            }
            if (!fast)
                return Octets(sessionAnswer);
            // The answer stays open for the echo unless it holds everything already; either way
            // this connection ends with it.
            HttpAnswer answer;
            answer.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n"
                         "Content-length: 17\r\n\r\n" +
                         sessionAnswer;
            if (sessionAnswer.size() < 17)
                answer.more = [this] { return echoes.Take(); };
            return answer;
        }
        std::optional<std::string> bytes = reads.Take();
        if (!bytes) {
            HttpAnswer held;
            held.hold = true;
            return held;
        }
        return Octets(*bytes);
    }

    std::vector<HttpRequestRecord> Requests(const std::string& method) const
    {
        std::vector<HttpRequestRecord> found;
        for (const HttpRequestRecord& request : server.Requests())
            if (request.method == method)
                found.push_back(request);
        return found;
    }
    bool WaitFor(const std::string& method, std::size_t count)
    {
        return rdtest::Eventually([&] { return Requests(method).size() >= count; });
    }
};

// An outgoing tunnel connection with an HTTP carrier of an outgoing session.
struct TunnelClient {
    std::shared_ptr<rdtest::FakeRemoteSession> session;
    std::shared_ptr<rdtest::FakeHttpCarrier> carrier;
    std::shared_ptr<CHttpConnectionOutgoing> connection;
    ConnectResults results;

    explicit TunnelClient(bool fast, RemoteSession::RemoteSessionType type = RemoteSession::SessionType_KeepAliveConnection)
        : session(std::make_shared<rdtest::FakeRemoteSession>(RemoteSession::Dir_Outgoing, type)),
          carrier(std::make_shared<rdtest::FakeHttpCarrier>(session, 1)),
          connection(std::make_shared<CHttpConnectionOutgoing>(fast))
    {
        rdhelper::SetClientIdForServer(nullptr, static_cast<int32_t>(kOwnId), L"");
        session->m_Carrier = carrier;
        connection->setRemoteSession(carrier);
        carrier->AddConnection(connection, session->GetSizeByType());
    }
    ~TunnelClient()
    {
        connection->Close(false);
        rdtest::DrainStrand(*connection);
        carrier->GetConnectionContainer().Clear();
        rdtest::SettleIOService();
    }
    void Connect(const std::string& host, const std::optional<rdhelper::ProxyOptions>& proxy = std::nullopt)
    {
        connection->Connect(host, 80, proxy, results.Handler(), IConnection::ConnectTimeoutSeconds);
    }
    std::optional<ConnectResult> ConnectTo(FakeTunnelServer& server)
    {
        Connect(server.Host());
        return results.Wait();
    }
    bool WaitForEnd() const
    {
        return rdtest::Eventually([&] { return carrier->m_Ended > 0; });
    }
};

std::string Query(uint32_t session, bool fast, uint32_t packet)
{
    return "s=" + (session ? std::to_string(session) : std::string("00000000")) + (fast ? "&m=fast" : "") +
           "&id=" + std::to_string(kOwnId) + "&client=Halvorn&p=" + std::to_string(packet);
}

} // namespace

TEST(CHttpConnectionOutgoingTest, RequestsCarryThePathsSessionIdOwnIdAndPacketNumbersInOrder)
{
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "normal");
        FakeTunnelServer tunnel;
        tunnel.fast = fast;
        if (fast)
            tunnel.sessionAnswer = kMagic + "fast" + kSessionDigits;
        TunnelClient client(fast);
        ASSERT_EQ(client.ConnectTo(tunnel), ConnectResult_Connected);
        EXPECT_EQ(client.connection->GetSessionID(), kSessionId);
        EXPECT_EQ(client.connection->IsHttpFastHandshakeSucceeded(), fast);
        EXPECT_EQ(client.carrier->IsHttpFastConnection(), fast) << "the carrier asks its first connection";
        client.connection->StartReading();
        ASSERT_TRUE(tunnel.WaitFor("GET", 2));

        const std::vector<HttpRequestRecord> gets = tunnel.Requests("GET");
        EXPECT_EQ(gets[0].target, "/din.aspx?" + Query(0, fast, 10000001));
        EXPECT_EQ(gets[0].head, "GET /din.aspx?" + Query(0, fast, 10000001) + " HTTP/1.1\r\nHost: " + tunnel.Host() +
                                    "\r\nUser-Agent: " + rdhelper::WStringToUtf8(std::wstring(rdhelper::HttpUserAgent)) +
                                    "\r\nAccept: */*\r\n\r\n");
        EXPECT_EQ(gets[1].target, "/din.aspx?" + Query(kSessionId, fast, 10000002));
        EXPECT_EQ(gets[1].target.rfind("/din.aspx?s=1234&", 0), 0u);
        if (fast) {
            const std::vector<HttpRequestRecord> posts = tunnel.Requests("POST");
            ASSERT_EQ(posts.size(), 1u);
            EXPECT_EQ(posts[0].target, "/dout.aspx?" + Query(kSessionId, true, 10000001));
            EXPECT_EQ(posts[0].Header("Content-Type"), "application/octet-stream");
            EXPECT_EQ(posts[0].body, CHttpConnection::kHttpFastProbe);
        }
        EXPECT_EQ(client.carrier->GetLastGETPacketNumber(), 10000002u);
    }
}

TEST(CHttpConnectionOutgoingTest, NormalModeAnswersOtherThanAValidSessionEndTheCarrierOnce)
{
    struct Row {
        const char* name;
        std::string answer;
        const char* line;
    };
    const Row rows[] = {
        {"eleven bytes", kMagic + kSessionDigits + "9", "ConnectHttpInternal(): Received wrong data (End Connection)"},
        {"wrong magic", "\x24\x17" + kSessionDigits, "ConnectHttpInternal(): Received wrong data (End Connection)"},
        {"digits that are no number", kMagic + "1234567x", "ExtractSessionID(): bad lexical cast. End Connection"},
        {"a sign in the digits", kMagic + "+1234567", "ExtractSessionID(): bad lexical cast. End Connection"},
        {"session ID 0", kMagic + "00000000", "ConnectHttpInternal(): Received wrong data (End Connection)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rdtest::LogCapture log(rdhelper::LogLevel::Verbose);
        {
            FakeTunnelServer tunnel;
            tunnel.sessionAnswer = row.answer;
            TunnelClient client(false);
            client.Connect(tunnel.Host());
            ASSERT_TRUE(client.WaitForEnd());
            rdtest::DrainStrand(*client.connection);
            EXPECT_EQ(client.carrier->m_Ended, 1);
            EXPECT_TRUE(client.results.All().empty()) << "the connect is not reported";
        }
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), row.line), 1);
    }
}

TEST(CHttpConnectionOutgoingTest, FastHandshakeOutcomes)
{
    const std::string fastAnswer = kMagic + "fast" + kSessionDigits;
    struct Row {
        const char* name;
        std::string answer;
        std::function<std::vector<std::string>(const std::string&)> echo;
        bool fastAfter;
        std::size_t posts;
        const char* line;
    };
    const Row rows[] = {
        {"probe echoed", fastAnswer, [](const std::string& p) { return std::vector<std::string>{p}; }, true, 1,
         "Connect HttpFast to "},
        {"probe echoed byte by byte", fastAnswer,
         [](const std::string& p) { return std::vector<std::string>{p.substr(0, 1), p.substr(1, 1), p.substr(2)}; }, true, 1,
         "was successful"},
        {"last echoed byte differs", fastAnswer, [](const std::string& p) { return std::vector<std::string>{p.substr(0, 2) + "0"}; },
         false, 1, "has failed"},
        {"first echoed byte differs", fastAnswer, [](const std::string& p) { return std::vector<std::string>{"0" + p.substr(1)}; },
         false, 1, "has failed"},
        {"answer and echo in one piece", fastAnswer + CHttpConnection::kHttpFastProbe,
         [](const std::string&) { return std::vector<std::string>{}; }, false, 1, "has failed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rdtest::LogCapture log(rdhelper::LogLevel::Info);
        FakeTunnelServer tunnel;
        tunnel.fast = true;
        tunnel.sessionAnswer = row.answer;
        tunnel.echo = row.echo;
        TunnelClient client(true);
        ASSERT_EQ(client.ConnectTo(tunnel), ConnectResult_Connected);
        EXPECT_EQ(client.connection->UsesHttpFast(), row.fastAfter);
        EXPECT_EQ(client.connection->IsHttpFastHandshakeSucceeded(), row.fastAfter);
        const std::vector<HttpRequestRecord> posts = tunnel.Requests("POST");
        ASSERT_EQ(posts.size(), row.posts);
        if (row.answer.size() > fastAnswer.size()) {
            EXPECT_EQ(posts[0].body, CHttpConnectionOutgoing::kRefuseFast) << "a longer answer turns fast mode down";
        }
        // After a failed probe the reads go on in normal mode.
        ASSERT_TRUE(tunnel.WaitFor("GET", 2));
        EXPECT_EQ(tunnel.Requests("GET")[1].target.find("&m=fast") != std::string::npos, row.fastAfter);
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), row.line), 1);
    }
}

TEST(CHttpConnectionOutgoingTest, AFastRequestAnsweredInNormalFormIsWrongData)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Verbose);
    {
        FakeTunnelServer tunnel;
        tunnel.fast = true;
        tunnel.sessionAnswer = kMagic + kSessionDigits;
        tunnel.echo = [](const std::string&) { return std::vector<std::string>{}; };
        TunnelClient client(true);
        client.Connect(tunnel.Host());
        ASSERT_TRUE(client.WaitForEnd());
        rdtest::DrainStrand(*client.connection);
        EXPECT_EQ(client.carrier->m_Ended, 1);
        EXPECT_TRUE(tunnel.Requests("POST").empty());
        tunnel.echoes.Put(std::nullopt);
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "ConnectHttpFastInternal(): Received wrong data (End Connection)"), 1);
}

TEST(CHttpConnectionOutgoingTest, NormalModeCarriesBytesBothWaysAndBatchesSendsBehindARunningPost)
{
    FakeTunnelServer tunnel;
    tunnel.holdPosts = true;
    TunnelClient client(false);
    ASSERT_EQ(client.ConnectTo(tunnel), ConnectResult_Connected);
    client.connection->StartReading();
    tunnel.reads.Put("from the server");
    EXPECT_TRUE(client.carrier->WaitForReceived(15));
    EXPECT_EQ(client.carrier->Received(), "from the server");

    rdtest::HandlerResults first, later;
    client.connection->SendData(rdtest::Bytes("one"), {first.Handler()});
    ASSERT_TRUE(tunnel.WaitFor("POST", 1));
    client.connection->SendData(rdtest::Bytes("two"), {later.Handler()});
    client.connection->SendData(rdtest::Bytes("three"), {later.Handler()});
    rdtest::DrainStrand(*client.connection);
    EXPECT_EQ(client.connection->GetSendQueueCount(), 3u);
    tunnel.postRelease.Put("");
    ASSERT_TRUE(first.WaitFor(1));
    ASSERT_TRUE(tunnel.WaitFor("POST", 2));
    EXPECT_TRUE(later.Results().empty()) << "only the finished POST's own item is complete";
    tunnel.postRelease.Put("");
    ASSERT_TRUE(later.WaitFor(2));
    EXPECT_EQ(later.Results(), (std::vector<boost::system::error_code>{{}, {}}));

    const std::vector<HttpRequestRecord> posts = tunnel.Requests("POST");
    EXPECT_EQ(posts[0].body, "one");
    EXPECT_EQ(posts[1].body, "twothree");
    EXPECT_EQ(posts[0].target, "/dout.aspx?" + Query(kSessionId, false, 10000001));
    EXPECT_EQ(posts[1].target, "/dout.aspx?" + Query(kSessionId, false, 10000002));
    EXPECT_EQ(posts[1].Header("Content-Type"), "application/octet-stream");
}

TEST(CHttpConnectionOutgoingTest, SendsBeforeTheConnectAreDroppedAndAtTheCloseFailWithClosing)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Warning);
    FakeTunnelServer tunnel;
    tunnel.holdPosts = true;
    TunnelClient client(false);
    rdtest::HandlerResults early, queued;
    client.connection->SendData(rdtest::Bytes("too early"), {early.Handler()});
    ASSERT_EQ(client.ConnectTo(tunnel), ConnectResult_Connected);
    client.connection->SendData(rdtest::Bytes("in flight"), {queued.Handler()});
    client.connection->SendData(rdtest::Bytes("waiting"), {queued.Handler()});
    ASSERT_TRUE(tunnel.WaitFor("POST", 1));
    client.connection->Close(false);
    ASSERT_TRUE(queued.WaitFor(2));
    const auto closing = error::make_error_code(error::connection_closing);
    EXPECT_EQ(queued.Results(), (std::vector<boost::system::error_code>{closing, closing}));
    client.connection->SendData(rdtest::Bytes("after"), {queued.Handler()});
    ASSERT_TRUE(queued.WaitFor(3));
    EXPECT_EQ(queued.Results()[2], closing);
    EXPECT_TRUE(early.Results().empty());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "SendRawData(): Could not send data because connection is not "
                                                   "connected. ConnectionID: "),
              1);
}

TEST(CHttpConnectionOutgoingTest, FastModeCarries600000BytesInTwoStreamingPosts)
{
    FakeTunnelServer tunnel;
    tunnel.fast = true;
    tunnel.sessionAnswer = kMagic + "fast" + kSessionDigits;
    TunnelClient client(true);
    ASSERT_EQ(client.ConnectTo(tunnel), ConnectResult_Connected);
    rdtest::HandlerResults sent;
    std::string bytes(600000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    client.connection->SendData(rdtest::Bytes(bytes), {sent.Handler()});
    ASSERT_TRUE(sent.WaitFor(1)) << "done once the HTTP client has taken the last byte";
    EXPECT_EQ(sent.Results(), std::vector<boost::system::error_code>{{}});
    // The first streaming POST is complete; the second stays open for later sends.
    ASSERT_TRUE(tunnel.WaitFor("POST", 2));
    const std::vector<HttpRequestRecord> posts = tunnel.Requests("POST");
    EXPECT_EQ(posts[1].Header("Content-Length"), "500000");
    EXPECT_EQ(posts[1].target, "/dout.aspx?" + Query(kSessionId, true, 10000002));
    EXPECT_TRUE(posts[1].body == bytes.substr(0, 500000));
}

TEST(CHttpConnectionOutgoingTest, A407WhileConnectingAsksForCredentialsAndWhileConnectedCloses)
{
    struct Row {
        const char* name;
        bool accept;
        std::optional<ConnectResult> result;
    };
    const Row rows[] = {{"accepted", true, ConnectResult_Connected}, {"declined", false, ConnectResult_Failed}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeTunnelServer proxy;
        proxy.wantsProxyAuthorization = true;
        std::mutex lock;
        std::vector<std::wstring> asked;
        IConnection::SetProxyCredentialsRequestHandler(
            [&, accept = row.accept](const std::wstring& challenge, IConnection::ProxyCredentialsAnswer answer) {
                {
                    std::lock_guard held(lock);
                    asked.push_back(challenge);
                }
                answer(accept, rdhelper::ProxyOptions(L"127.0.0.1", proxy.server.Port(), L"user", L"secret"));
            });
        {
            TunnelClient client(false);
            client.Connect("tunnel.invalid", rdhelper::ProxyOptions(L"127.0.0.1", proxy.server.Port(), std::nullopt,
                                                                     std::nullopt));
            EXPECT_EQ(client.results.Wait(), row.result);
            EXPECT_EQ(client.results.All().size(), 1u);
            if (row.accept) {
                const std::vector<HttpRequestRecord> gets = proxy.Requests("GET");
                ASSERT_GE(gets.size(), 2u);
                EXPECT_EQ(gets.back().target, "http://tunnel.invalid/din.aspx?" + Query(0, false, 10000002))
                    << "the restart goes on counting packets";
            }
        }
        IConnection::SetProxyCredentialsRequestHandler(nullptr);
        std::lock_guard held(lock);
        EXPECT_EQ(asked, std::vector<std::wstring>{L"Basic realm=\"first\""});
    }

    FakeTunnelServer tunnel;
    tunnel.challengeReadsWith = "p=10000002";
    int asked = 0;
    IConnection::SetProxyCredentialsRequestHandler([&](const std::wstring&, IConnection::ProxyCredentialsAnswer) { ++asked; });
    TunnelClient client(false);
    ASSERT_EQ(client.ConnectTo(tunnel), ConnectResult_Connected);
    client.connection->StartReading();
    EXPECT_TRUE(rdtest::Eventually([&] { return client.connection->IsClosing(); }));
    IConnection::SetProxyCredentialsRequestHandler(nullptr);
    EXPECT_EQ(asked, 0);
}

TEST(CHttpConnectionOutgoingTest, AConnectWithoutCarrierOrClosedMidwayFailsOnce)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Info);
    FakeTunnelServer tunnel;
    {
        auto detached = std::make_shared<CHttpConnectionOutgoing>(false);
        ConnectResults results;
        detached->Connect(tunnel.Host(), 80, std::nullopt, results.Handler(), IConnection::ConnectTimeoutSeconds);
        EXPECT_EQ(results.Wait(), ConnectResult_Failed);
        rdtest::DrainStrand(*detached);
        EXPECT_TRUE(detached->IsClosing());
        EXPECT_EQ(results.All().size(), 1u);
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "RestartConnectInternal(): remoteSession is NULL"), 1);

    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "normal");
        FakeTunnelServer silent;
        silent.holdSessionAnswer = true;
        TunnelClient client(fast);
        client.Connect(silent.Host());
        ASSERT_TRUE(silent.WaitFor("GET", 1));
        client.connection->Close(false);
        EXPECT_EQ(client.results.Wait(), ConnectResult_Failed);
        rdtest::DrainStrand(*client.connection);
        EXPECT_EQ(client.results.All().size(), 1u);
        EXPECT_EQ(client.carrier->GetConnectionContainer().GetFirstConnection(), nullptr) << "it left its carrier";
    }
}

TEST(CHttpConnectionOutgoingTest, TheFactoryMakesItForHttpAndHttpFastWithTheSessionsCarrier)
{
    std::vector<std::shared_ptr<rdtest::FakeHttpCarrier>> carriers;
    std::vector<std::shared_ptr<rdtest::FakeRemoteSession>> sessions;
    RemoteSession::SetCreator([&](const std::shared_ptr<IConnection>&, RemoteSession::Direction direction,
                                  RemoteSession::RemoteSessionType type, const RemoteSessionHandlerFactories&) {
        sessions.push_back(std::make_shared<rdtest::FakeRemoteSession>(direction, type));
        carriers.push_back(std::make_shared<rdtest::FakeHttpCarrier>(sessions.back(), 1));
        sessions.back()->m_Carrier = carriers.back();
        return sessions.back();
    });
    for (const auto protocol : {IConnection::Http, IConnection::HttpFast}) {
        const auto made = std::dynamic_pointer_cast<CHttpConnectionOutgoing>(
            IConnection::CreateConnection(protocol, RemoteSession::SessionType_RoutingSession, {}));
        ASSERT_TRUE(made) << protocol;
        EXPECT_EQ(made->GetProtocol(), IConnection::Http);
        EXPECT_EQ(made->GetPortIndex(), IConnection::PortIndex80);
        EXPECT_EQ(made->GetConnectionType(), IConnection::Type_HttpOut);
        EXPECT_EQ(made->UsesHttpFast(), protocol == IConnection::HttpFast);
        EXPECT_EQ(made->GetCarrier(), carriers.back());
        EXPECT_EQ(sessions.back()->GetDirection(), RemoteSession::Dir_Outgoing);
        made->Close(false);
        rdtest::DrainStrand(*made);
    }
    RemoteSession::SetCreator(nullptr);

    rdtest::LogCapture log(rdhelper::LogLevel::Critical);
    auto connection = std::make_shared<CHttpConnectionOutgoing>(false);
    connection->setRemoteSession(
        rdtest::FakeCarrier::Make(RemoteSession::Dir_Outgoing, RemoteSession::SessionType_RoutingSession));
    rdtest::DrainStrand(*connection);
    EXPECT_EQ(connection->GetCarrier(), nullptr) << "a TCP carrier is refused";
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CheckCarrierType(): Wrong type 1"), 1);
}
