#include "transport/Port443Connection.h"

#include "ipc/Base64.h"
#include "core/Logging.h"
#include "support/ConnectResults.h"
#include "support/FakeHttpServer.h"
#include "support/HttpRequestRun.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/LoopbackListener.h"
#include "support/TcpConnectionFixture.h"
#include "support/Tinyproxy.h"

#include <gtest/gtest.h>

using namespace rdasiolib;
using rdtest::ConnectResults;
using rdtest::FakeHttpServer;
using rdtest::HttpAnswer;
using rdtest::HttpRequestRecord;

namespace {

rdhelper::ProxyOptions Port443Proxy(uint16_t port, std::optional<std::wstring> user = std::nullopt,
                                  std::optional<std::wstring> password = std::nullopt)
{
    return rdhelper::ProxyOptions(L"127.0.0.1", port, std::move(user), std::move(password));
}

// A proxy that tunnels every CONNECT and echoes what goes through it.
HttpAnswer TunnelAnswer(const HttpRequestRecord&)
{
    HttpAnswer answer;
    answer.reason = "Connection established";
    answer.tunnel = true;
    return answer;
}

// Wants Basic "user:secret"; the challenge carries two "Proxy-Authenticate" fields.
HttpAnswer TunnelForSecret(const HttpRequestRecord& request)
{
    static const std::string expected =
        "Basic " + rdhelper::Base64Encode(reinterpret_cast<const uint8_t*>("user:secret"), 11);
    if (request.Header("Proxy-Authorization") == expected)
        return TunnelAnswer(request);
    HttpAnswer answer;
    answer.status = 407;
    answer.reason = "Proxy Authentication Required";
    answer.headers = {{"Proxy-Authenticate", "Basic realm=\"first\""}, {"Proxy-Authenticate", "Basic realm=\"second\""}};
    return answer;
}

// Answers the credentials requests with the next of the given answers, recording the challenges.
struct CredentialsDesk {
    std::vector<std::optional<rdhelper::ProxyOptions>> answers;
    std::mutex lock;
    std::vector<std::wstring> challenges;
    std::vector<std::thread> users;

    explicit CredentialsDesk(std::vector<std::optional<rdhelper::ProxyOptions>> given) : answers(std::move(given))
    {
        IConnection::SetProxyCredentialsRequestHandler(
            [this](const std::wstring& challenge, IConnection::ProxyCredentialsAnswer answer) {
                std::optional<rdhelper::ProxyOptions> next;
                {
                    std::lock_guard held(lock);
                    if (challenges.size() < answers.size())
                        next = answers[challenges.size()];
                    challenges.push_back(challenge);
                }
                // The user answers later and on another thread than the one that asked.
                std::lock_guard held(lock);
                users.emplace_back([answer, next] {
                    answer(next.has_value(), next.value_or(rdhelper::ProxyOptions(L"", 0, std::nullopt, std::nullopt)));
                });
            });
    }
    ~CredentialsDesk()
    {
        IConnection::SetProxyCredentialsRequestHandler(nullptr);
        std::lock_guard held(lock);
        for (std::thread& user : users)
            user.join();
    }
    std::vector<std::wstring> Challenges()
    {
        std::lock_guard held(lock);
        return challenges;
    }
};

// A port-443 connection of an outgoing keep-alive session with its fake carrier.
struct Port443Pair {
    std::shared_ptr<Port443Connection> connection = std::make_shared<Port443Connection>();
    std::shared_ptr<rdtest::FakeCarrier> carrier =
        rdtest::FakeCarrier::Make(RemoteSession::Dir_Outgoing, RemoteSession::SessionType_KeepAliveConnection);
    ConnectResults results;

    Port443Pair()
    {
        connection->setRemoteSession(carrier);
        carrier->AddConnection(connection, 8192);
    }
    // The connection's HTTP client is freed by a handler it posts when the connection goes; the
    // service settles after that, or a process ending right after this would never run it.
    ~Port443Pair()
    {
        connection->Close(false);
        rdtest::DrainStrand(*connection);
        const std::weak_ptr<Port443Connection> gone = connection;
        connection.reset();
        carrier.reset();
        // A request cancelled by the close lets go of the connection through the client's strand.
        EXPECT_TRUE(rdtest::Eventually([&] { return gone.expired(); }));
        rdtest::SettleIOService();
    }
    std::optional<ConnectResult> Connect(const std::string& host, uint16_t port,
                                         const std::optional<rdhelper::ProxyOptions>& proxy)
    {
        connection->Connect(host, port, proxy, results.Handler(), IConnection::ConnectTimeoutSeconds);
        return results.Wait();
    }
    // Sends through the connection and waits until the carrier has the answer's count of bytes.
    std::string RoundTrip(const std::string& bytes, const std::function<void()>& peerEchoes = {})
    {
        const std::size_t before = carrier->Received().size();
        connection->SendData(rdtest::Bytes(bytes), {});
        if (peerEchoes)
            peerEchoes();
        EXPECT_TRUE(carrier->WaitForReceived(before + bytes.size()));
        return carrier->Received().substr(before);
    }
};

// The peer accepts the tunnel's far end; bytes go both ways.
void ExchangeWithPeer(Port443Pair& pair, const rdtest::LoopbackListener& listener)
{
    rdtest::RawSocket peer = listener.Accept();
    pair.connection->StartReading();
    pair.connection->SendData(rdtest::Bytes("to the peer"), {});
    EXPECT_EQ(peer.Receive(11), "to the peer");
    peer.Send("from the peer");
    EXPECT_TRUE(pair.carrier->WaitForReceived(13));
    EXPECT_EQ(pair.carrier->Received(), "from the peer");
    EXPECT_EQ(pair.connection->GetRemoteIp(), listener.Address());
}

} // namespace

TEST(Port443ConnectionTest, TunnelsThroughTheProxyToPort443WhateverPortItIsGiven)
{
    FakeHttpServer proxy(TunnelAnswer);
    Port443Pair pair;
    EXPECT_EQ(pair.Connect("127.0.0.1", 8443, Port443Proxy(proxy.Port())), ConnectResult_Connected);
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0].method, "CONNECT");
    EXPECT_EQ(proxy.Requests()[0].target, "127.0.0.1:443");
    EXPECT_TRUE(pair.connection->IsPort443());
    EXPECT_EQ(pair.connection->GetConnectionType(), IConnection::Type_Tcp);
    EXPECT_EQ(pair.connection->GetRemoteIp(), 0x7f000001u) << "the address comes from the host text";
    EXPECT_EQ(pair.connection->GetRemotePort(), 8443);

    pair.connection->StartReading();
    EXPECT_EQ(pair.RoundTrip("through the tunnel"), "through the tunnel");
    EXPECT_EQ(pair.results.All(), std::vector<ConnectResult>{ConnectResult_Connected});
}

TEST(Port443ConnectionTest, A407AsksForCredentialsWithTheFirstChallengeUntilTheUserGivesUpOrSucceeds)
{
    const auto right = Port443Proxy(0, L"user", L"secret");
    const auto wrong = Port443Proxy(0, L"user", L"guess");
    struct Row {
        const char* name;
        std::vector<std::optional<rdhelper::ProxyOptions>> answers;
        ConnectResult result;
        std::size_t asked;
    };
    const Row rows[] = {
        {"refused at once", {std::nullopt}, ConnectResult_Failed, 1},
        {"right at once", {right}, ConnectResult_Connected, 1},
        {"wrong, then right", {wrong, right}, ConnectResult_Connected, 2},
        {"wrong, then refused", {wrong, std::nullopt}, ConnectResult_Failed, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeHttpServer proxy(TunnelForSecret);
        std::vector<std::optional<rdhelper::ProxyOptions>> answers;
        for (auto answer : row.answers) {
            if (answer)
                answer->port = proxy.Port();
            answers.push_back(answer);
        }
        // The desk goes first: its users' threads may hold the connection until they are joined.
        Port443Pair pair;
        CredentialsDesk desk(answers);
        EXPECT_EQ(pair.Connect("127.0.0.1", 443, Port443Proxy(proxy.Port())), row.result);
        EXPECT_EQ(desk.Challenges(), std::vector<std::wstring>(row.asked, L"Basic realm=\"first\""));
        if (row.result == ConnectResult_Connected) {
            pair.connection->StartReading();
            EXPECT_EQ(pair.RoundTrip("authorised"), "authorised");
        } else {
            EXPECT_TRUE(rdtest::Eventually([&] { return pair.connection->IsClosing(); }));
        }
        EXPECT_EQ(pair.results.All().size(), 1u) << "the outcome is reported once";
    }
}

TEST(Port443ConnectionTest, FailuresAreReportedOnceWithTheStatusInTheLog)
{
    // Nobody listens at port 443 of this loopback address: the connect is refused at once.
    const std::string nowhere = "127.77.0.1";
    FakeHttpServer forbidding([](const HttpRequestRecord&) {
        HttpAnswer answer;
        answer.status = 403;
        answer.reason = "Forbidden";
        return answer;
    });
    FakeHttpServer challenging(TunnelForSecret);
    struct Row {
        const char* name;
        std::optional<rdhelper::ProxyOptions> proxy;
        std::string line;
    };
    const Row rows[] = {
        {"no proxy, nobody at the port", std::nullopt, "Port443Connection::ConnectInternal: failed with HTTP status code = 0"},
        {"the proxy forbids", Port443Proxy(forbidding.Port()),
         "Port443Connection::ConnectInternal: failed with HTTP status code = 403"},
        {"407 with no one to ask", Port443Proxy(challenging.Port()),
         "Port443Connection::ConnectInternal: proxy authentication failed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rdtest::LogCapture log(rdhelper::LogLevel::Verbose);
        {
            Port443Pair pair;
            EXPECT_EQ(pair.Connect(nowhere, 443, row.proxy), ConnectResult_Failed);
            EXPECT_TRUE(rdtest::Eventually([&] { return pair.connection->IsClosing(); }));
            EXPECT_EQ(pair.results.All().size(), 1u);
        }
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), row.line), 1);
    }
}

TEST(Port443ConnectionTest, AConnectionClosedWhileTunnellingDoesNotTakeTheSocket)
{
    FakeHttpServer proxy([](const HttpRequestRecord& request) {
        HttpAnswer answer = TunnelAnswer(request);
        answer.delay = std::chrono::milliseconds(300);
        return answer;
    });
    Port443Pair pair;
    pair.connection->Connect("127.0.0.1", 443, Port443Proxy(proxy.Port()), pair.results.Handler(),
                             IConnection::ConnectTimeoutSeconds);
    pair.connection->Close(false);
    EXPECT_EQ(pair.results.Wait(), ConnectResult_Failed);
    rdtest::DrainStrand(*pair.connection);
    EXPECT_FALSE(pair.connection->GetSocket().socket.is_open());
    EXPECT_EQ(pair.results.All().size(), 1u);
}

// Both ways to a raw peer on port 443: straight, and through a real proxy.
TEST(Port443ConnectionTest, ReachesAPeerOnPort443DirectlyAndThroughTinyproxy)
{
    rdtest::LoopbackListener peerListener;
    if (const std::string why = peerListener.Open(Port443Connection::kTunnelPort); !why.empty())
        GTEST_SKIP() << why;
    rdtest::Tinyproxy tinyproxy;
    if (const std::string why = tinyproxy.Start({Port443Connection::kTunnelPort}); !why.empty())
        GTEST_SKIP() << why;
    for (bool proxied : {false, true}) {
        SCOPED_TRACE(proxied ? "through tinyproxy" : "directly");
        Port443Pair pair;
        std::optional<rdhelper::ProxyOptions> proxy;
        if (proxied)
            proxy = Port443Proxy(tinyproxy.Port());
        ASSERT_EQ(pair.Connect(peerListener.Host(), 5938, proxy), ConnectResult_Connected) << tinyproxy.Log();
        ExchangeWithPeer(pair, peerListener);
    }
}

// A proxy that never answers the CONNECT must not keep a closed connection alive: the request
// and the connection hold each other until the request ends.
TEST(Port443ConnectionTest, AConnectionClosedWhileTheProxyHoldsTheTunnelLetsGoOfIt)
{
    FakeHttpServer proxy([](const HttpRequestRecord&) {
        HttpAnswer answer;
        answer.hold = true;
        return answer;
    });
    auto connection = std::make_shared<Port443Connection>();
    ConnectResults results;
    // Longer than the test waits: only the close can end the connect.
    constexpr int kLongerThanTheTest = 600;
    connection->Connect("127.0.0.1", 443, Port443Proxy(proxy.Port()), results.Handler(), kLongerThanTheTest);
    ASSERT_TRUE(rdtest::Eventually([&] { return proxy.Requests().size() == 1; }));
    connection->Close(false);
    rdtest::DrainStrand(*connection);
    EXPECT_EQ(results.All(), std::vector<ConnectResult>{ConnectResult_Failed}) << "the close ends the connect";
    const std::weak_ptr<Port443Connection> gone = connection;
    connection.reset();
    EXPECT_TRUE(rdtest::Eventually([&] { return gone.expired(); })) << "the held tunnel request keeps it";
    EXPECT_EQ(results.All().size(), 1u);
}
