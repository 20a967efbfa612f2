#include "core/Logging.h"
#include "ipc/CIOService.h"
#include "support/DueTimers.h"
#include "support/FakeHttpServer.h"
#include "support/HttpRequestRun.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "transport/CurlEasy.h"
#include "transport/CurlEasyHandlersInterface.h"
#include "transport/CurlMultiShared.h"
#include "transport/HttpClient.h"
#include "transport/HttpClientImpl.h"

#include <curl/curl.h>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <future>

using namespace rdasiolib;

namespace {

using rdtest::IOService;

// Runs a function on the strand and returns its result.
template <typename F>
auto OnStrand(HttpClient::Strand& strand, F function)
{
    std::promise<decltype(function())> result;
    boost::asio::post(strand, [&] { result.set_value(function()); });
    return result.get_future().get();
}

using CurlEngineTest = rdtest::HttpClientFixture;

TEST_F(CurlEngineTest, SocketsComeFromTheOpenSocketCallbackAndStayForReuse)
{
    rdtest::FakeHttpServer server([](const rdtest::HttpRequestRecord&) { return rdtest::HttpAnswer{}; });
    HttpClient client = HttpClient::Create(IOService(), {});
    EXPECT_EQ(rdtest::RunGet(client.CreateRequest(), server.Url("/")).code, 200);
    auto multi = OnStrand(*client.Impl()->GetStrand(), [&] { return client.Impl()->GetCurlMulti(); });
    EXPECT_EQ(OnStrand(*client.Impl()->GetStrand(), [&] { return multi->SocketCount(); }), 1u);
    EXPECT_EQ(OnStrand(*client.Impl()->GetStrand(), [&] { return multi->IdleHandleCount(); }), 1u);
}

// Curl leaves a long wait armed while its cache holds connections; the last owner letting go
// must still destroy the multi handle, not leave it to the wait.
TEST_F(CurlEngineTest, APendingTimeOutDoesNotKeepTheMultiHandleAlive)
{
    auto strand = std::make_shared<HttpClient::Strand>(IOService());
    auto multi = CurlMultiShared::Create(strand);
    OnStrand(*strand, [&] { return CurlMultiShared::CurlMultiTimerCallback(nullptr, 600000, multi.get()); });
    std::weak_ptr<CurlMultiShared> watched = multi;
    multi.reset();
    rdtest::SettleIOService();
    EXPECT_TRUE(watched.expired());
}

TEST_F(CurlEngineTest, OpenSocketCallbackAcceptsOnlyTcp)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Error);
    auto strand = std::make_shared<HttpClient::Strand>(IOService());
    auto multi = CurlMultiShared::Create(strand);
    const auto open = [&](int family, int type, int protocol, unsigned length) {
        curl_sockaddr address{};
        address.family = AF_INET;
        address.socktype = type;
        address.protocol = protocol;
        address.addrlen = length;
        address.addr.sa_family = static_cast<sa_family_t>(family);
        return OnStrand(*strand, [&] {
            const int socket = CurlMultiShared::CurlOpensocketCallback(multi.get(), CURLSOCKTYPE_IPCXN, &address);
            int domain = -1;
            if (socket != CURL_SOCKET_BAD) {
                socklen_t size = sizeof(domain);
                getsockopt(socket, SOL_SOCKET, SO_DOMAIN, &domain, &size);
                EXPECT_EQ(CurlMultiShared::CurlClosesocketCallback(multi.get(), socket), 0);
            }
            return std::make_pair(socket != CURL_SOCKET_BAD, domain);
        });
    };
    EXPECT_EQ(open(AF_INET, SOCK_STREAM, IPPROTO_TCP, sizeof(sockaddr_in)), std::make_pair(true, AF_INET));
    EXPECT_EQ(open(AF_INET6, SOCK_STREAM, 0, sizeof(sockaddr_in6)), std::make_pair(true, AF_INET6));
    EXPECT_EQ(open(AF_INET6, SOCK_STREAM, 0, sizeof(sockaddr_in6) - 1), std::make_pair(true, AF_INET));
    EXPECT_FALSE(open(AF_INET, SOCK_DGRAM, 0, sizeof(sockaddr_in)).first);
    EXPECT_FALSE(open(AF_INET, SOCK_STREAM, IPPROTO_UDP, sizeof(sockaddr_in)).first);
    EXPECT_EQ(OnStrand(*strand, [&] { return multi->SocketCount(); }), 0u);
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "CurlOpensocketCallback(): unsupported socket type 2"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "CurlOpensocketCallback(): unsupported socket protocol 17"), 1);
}

// Records what a transfer asks of its request.
class RecordingHandlers : public CurlEasyHandlersInterface {
public:
    void CurlFinished(int) override {}
    bool CurlWriteCallback(boost::asio::const_buffer chunk) override
    {
        written += chunk.size();
        return true;
    }
    std::size_t CurlHeaderCallback(const char*, std::size_t length) override { return length; }
    std::size_t CurlReadCallback(boost::asio::mutable_buffer) override { return 7; }
    bool CurlRewindCallback() override { return ++rewinds, rewindAnswer; }

    std::size_t written = 0;
    int rewinds = 0;
    bool rewindAnswer = true;
};

TEST_F(CurlEngineTest, CallbacksReachTheHandlerUntilItIsCleared)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Error);
    RecordingHandlers handlers;
    CurlEasy easy(&handlers, std::make_shared<HttpClient::Strand>(IOService()));
    char data[4] = {};
    EXPECT_EQ(CurlEasy::CurlWriteCallback(data, 1, 4, &easy), 4u);
    EXPECT_EQ(handlers.written, 4u);
    EXPECT_EQ(CurlEasy::CurlHeaderCallback(data, 2, 2, &easy), 4u);
    EXPECT_EQ(CurlEasy::CurlReadCallback(data, 1, 4, &easy), 7u);
    EXPECT_EQ(CurlEasy::CurlSeekCallback(&easy, 0, SEEK_SET), CURL_SEEKFUNC_OK);
    handlers.rewindAnswer = false;
    EXPECT_EQ(CurlEasy::CurlSeekCallback(&easy, 0, SEEK_SET), CURL_SEEKFUNC_FAIL);
    EXPECT_EQ(CurlEasy::CurlSeekCallback(&easy, 5, SEEK_SET), CURL_SEEKFUNC_FAIL);
    EXPECT_EQ(CurlEasy::CurlSeekCallback(&easy, 0, SEEK_END), CURL_SEEKFUNC_FAIL);
    EXPECT_EQ(handlers.rewinds, 2);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(),
                                      "CurlEasy::CurlSeekCallback(): called with unexpected values! origin=0 offset=5"), 1);
    EXPECT_FALSE(easy.ExtractConnectSocket());

    easy.ClearHandler();
    EXPECT_EQ(CurlEasy::CurlWriteCallback(data, 1, 4, &easy), 0u);
    EXPECT_EQ(CurlEasy::CurlHeaderCallback(data, 1, 4, &easy), 0u);
    EXPECT_EQ(CurlEasy::CurlReadCallback(data, 1, 4, &easy), std::size_t(CURL_READFUNC_ABORT));
    EXPECT_EQ(CurlEasy::CurlSeekCallback(&easy, 0, SEEK_SET), CURL_SEEKFUNC_FAIL);
    EXPECT_EQ(handlers.written, 4u);
}

TEST_F(CurlEngineTest, ConnectHandOverNeedsExactlyOneOpenSocket)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Error);
    auto strand = std::make_shared<HttpClient::Strand>(IOService());
    auto multi = CurlMultiShared::Create(strand);
    RecordingHandlers handlers;
    CurlEasy easy(&handlers, strand);
    curl_sockaddr address{};
    address.socktype = SOCK_STREAM;
    address.addrlen = sizeof(sockaddr_in);
    address.addr.sa_family = AF_INET;
    OnStrand(*strand, [&] {
        EXPECT_FALSE(multi->ExtractConnectSocketFor(easy));
        const int first = CurlMultiShared::CurlOpensocketCallback(multi.get(), CURLSOCKTYPE_IPCXN, &address);
        const int second = CurlMultiShared::CurlOpensocketCallback(multi.get(), CURLSOCKTYPE_IPCXN, &address);
        EXPECT_FALSE(multi->ExtractConnectSocketFor(easy));
        CurlMultiShared::CurlClosesocketCallback(multi.get(), first);
        CurlMultiShared::CurlClosesocketCallback(multi.get(), second);
        return 0;
    });
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "CurlMultiShared::ExtractConnectSocketFor(): No matching socket"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "CurlMultiShared::ExtractConnectSocketFor(): Too many matching sockets"), 1);
}

TEST(CurlEasy, DebugTextIsTrimmedAndHidesCredentials)
{
    const auto text = [](int type, const std::string& raw) { return CurlEasy::DebugText(type, raw.data(), raw.size()); };
    EXPECT_EQ(text(CURLINFO_HEADER_IN, "HTTP/1.1 200 OK\r\n"), "HTTP/1.1 200 OK");
    EXPECT_EQ(text(CURLINFO_TEXT, "Connected \t\n"), "Connected");
    EXPECT_EQ(text(CURLINFO_TEXT, "caf\xc3\xa9 \n"), "caf\xc3\xa9");
    EXPECT_EQ(text(CURLINFO_HEADER_OUT, "CONNECT h:443 HTTP/1.1\r\nProxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\n"
                                        "authorization: Bearer t\r\nCookie: s=1\r\nHost: h:443\r\n\r\n"),
              "CONNECT h:443 HTTP/1.1\r\nProxy-Authorization: ***\r\nauthorization: ***\r\nCookie: ***\r\nHost: h:443");
    EXPECT_EQ(text(CURLINFO_HEADER_IN, "Set-Cookie: id=7\r\n"), "Set-Cookie: ***");
}

TEST_F(CurlEngineTest, VerboseTraceGoesToTheLogWithoutThePassword)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Verbose);
    rdtest::FakeHttpServer server([](const rdtest::HttpRequestRecord& request) {
        rdtest::HttpAnswer answer;
        if (!request.HasHeader("Proxy-Authorization")) {
            answer.status = 407;
            answer.reason = "Proxy Authentication Required";
            answer.headers = {{"Proxy-Authenticate", "Basic realm=\"fake\""}};
        }
        return answer;
    });
    HttpClientSettings settings;
    settings.Verbose = true;
    settings.Proxy = rdhelper::ProxyOptions(L"127.0.0.1", server.Port(), L"user", L"secret");
    HttpClient client = HttpClient::Create(IOService(), settings);
    EXPECT_EQ(rdtest::RunGet(client.CreateRequest(), "http://partner.invalid/").code, 200);
    EXPECT_EQ(server.Requests().back().Header("Proxy-Authorization"), "Basic dXNlcjpzZWNyZXQ=");
    const std::string text = log.Text();
    EXPECT_NE(text.find("curl debug header in: HTTP/1.1 200 OK\n"), std::string::npos);
    EXPECT_NE(text.find("curl debug header out: GET http://partner.invalid/ HTTP/1.1"), std::string::npos);
    EXPECT_EQ(text.find("dXNlcjpzZWNyZXQ="), std::string::npos);
}

// A proxy without a user name is asked without credentials: empty ones would be refused as wrong
// rather than asked for.
TEST_F(CurlEngineTest, AnEmptyProxyUserSendsNoCredentials)
{
    rdtest::FakeHttpServer server([](const rdtest::HttpRequestRecord&) { return rdtest::HttpAnswer(); });
    HttpClientSettings settings;
    settings.Proxy = rdhelper::ProxyOptions(L"127.0.0.1", server.Port(), L"", L"");
    HttpClient client = HttpClient::Create(IOService(), settings);
    EXPECT_EQ(rdtest::RunGet(client.CreateRequest(), "http://partner.invalid/").code, 200);
    ASSERT_FALSE(server.Requests().empty());
    EXPECT_FALSE(server.Requests().back().HasHeader("Proxy-Authorization"));
}

} // namespace
