#include "transport/CProcessCommandHandlerPing.h"

#include "core/CException.h"
#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"
#include "support/Eventually.h"
#include "support/HttpRequestRun.h"
#include "support/LoopbackPingServer.h"
#include "support/Tinyproxy.h"
#include "transport/AsioSettings.h"
#include "transport/RemoteSession.h"
#include "transport/TransportSettings.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <vector>

namespace {

using Ping = rdasiolib::CProcessCommandHandlerPing;
using RequestBytes = std::vector<uint8_t>;

// Every result the ping reported, from whichever thread.
struct Reports {
    std::mutex lock;
    std::vector<bool> results;
    Ping::SimplePinger::ResultCallback Callback()
    {
        return [this](bool ok) {
            std::lock_guard held(lock);
            results.push_back(ok);
        };
    }
    std::vector<bool> Taken()
    {
        std::lock_guard held(lock);
        return results;
    }
    bool WaitForOne()
    {
        return rdtest::Eventually([this] { return !Taken().empty(); });
    }
};

struct RequestOwnClientID {
    std::shared_ptr<rdasiolib::AsioSettings> settings =
        std::make_shared<rdasiolib::AsioSettings>([] { return std::vector<std::wstring>{}; });
    explicit RequestOwnClientID(int32_t id)
    {
        settings->SetProperty(L"ClientID", id, false, rdhelper::ChangedByLogic);
        rdasiolib::SetTransportSettings(settings);
    }
    ~RequestOwnClientID() { rdasiolib::SetTransportSettings(nullptr); }
};

rdhelper::ProxyOptions LocalProxy(uint16_t port) { return rdhelper::ProxyOptions(L"127.0.0.1", port, std::nullopt, std::nullopt); }

TEST(PingRequest, AServerPortIsReachedAndAnsweredOverARealConnection)
{
    rdtest::LoopbackPingServer server;
    if (const std::string why = server.Open({5938, 443}); !why.empty())
        GTEST_SKIP() << why;
    rdtest::Tinyproxy tinyproxy;
    const std::string noProxy = tinyproxy.Start({443});
    RequestOwnClientID own(0x01020304);
    struct Case {
        const char* name;
        uint16_t port;
        bool proxied;
        std::optional<RequestBytes> answer;
        uint32_t expected;
        bool result;
    };
    const Case cases[] = {
        {"any answer but 0", 5938, false, rdtest::LoopbackPingServer::Answer32(7), 0, true},
        {"the expected answer", 5938, false, rdtest::LoopbackPingServer::Answer32(7), 7, true},
        {"another answer than expected", 5938, false, rdtest::LoopbackPingServer::Answer32(8), 7, false},
        {"answer 0", 5938, false, rdtest::LoopbackPingServer::Answer32(0), 0, false},
        {"a 2-byte answer", 5938, false, RequestBytes{7, 0}, 0, false},
        {"port 443 directly", 443, false, rdtest::LoopbackPingServer::Answer32(1), 0, true},
        {"port 443 through a real proxy", 443, true, rdtest::LoopbackPingServer::Answer32(1), 0, true},
    };
    std::size_t pings = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.proxied && !noProxy.empty()) {
            std::cout << "skipped: " << noProxy << "\n";
            continue;
        }
        server.AnswerWith(c.answer);
        Reports reports;
        std::optional<rdhelper::ProxyOptions> proxy;
        if (c.proxied)
            proxy = LocalProxy(tinyproxy.Port());
        const auto session = Ping::Ping(server.Host(), c.port, proxy, c.expected, true, reports.Callback());
        ASSERT_TRUE(session);
        EXPECT_EQ(session->GetSessionType(), rdasiolib::RemoteSession::SessionType_Ping);
        ASSERT_TRUE(reports.WaitForOne()) << (c.proxied ? tinyproxy.Log() : "");
        EXPECT_EQ(reports.Taken(), std::vector<bool>{c.result});
        ASSERT_EQ(server.Pings().size(), ++pings);
        EXPECT_EQ(server.Pings().back(), (RequestBytes{0x04, 0x03, 0x02, 0x01})) << "the own client ID";
    }
}

TEST(PingRequest, ASessionEndedUnansweredReportsFalseExactlyOnce)
{
    rdtest::LoopbackPingServer server;
    if (const std::string why = server.Open({5938}); !why.empty())
        GTEST_SKIP() << why;
    RequestOwnClientID own(5);
    server.CloseOnPing(true);
    Reports reports;
    std::weak_ptr<rdasiolib::RemoteSession> watched;
    {
        const auto session = Ping::Ping(server.Host(), 5938, std::nullopt, 0, true, reports.Callback());
        ASSERT_TRUE(session);
        watched = session;
    }
    ASSERT_TRUE(reports.WaitForOne());
    EXPECT_TRUE(rdtest::Eventually([&] { return watched.expired(); })) << "the session goes with its connection";
    rdtest::SettleIOService();
    EXPECT_EQ(reports.Taken(), std::vector<bool>{false});
    EXPECT_EQ(server.Pings().size(), 1u);
}

TEST(PingRequest, AServerThatTakesThePingAndStaysSilentIsGivenUpOnTheTestClock)
{
    rdtest::LoopbackPingServer server;
    if (const std::string why = server.Open({5938}); !why.empty())
        GTEST_SKIP() << why;
    RequestOwnClientID own(5);
    server.AnswerWith(std::nullopt);
    rdplatform::ScopedManualClock clock;
    boost::asio::io_context& service = *rdhelper::CIOService::GetIOService();
    Reports reports;
    std::weak_ptr<rdasiolib::RemoteSession> watched;
    {
        const auto session = Ping::Ping(server.Host(), 5938, std::nullopt, 0, true, reports.Callback());
        ASSERT_TRUE(session);
        watched = session;
    }
    ASSERT_TRUE(rdtest::Eventually([&] { return server.Pings().size() == 1; }));
    rdtest::SettleIOService();
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(Ping::SimplePinger::kAnswerWait).count();
    clock.Advance(wait - 1);
    rdtest::RunDueTimers(service);
    EXPECT_TRUE(reports.Taken().empty()) << "still waiting for the answer";
    clock.Advance(1);
    rdtest::RunDueTimers(service);
    ASSERT_TRUE(reports.WaitForOne());
    EXPECT_TRUE(rdtest::Eventually([&] { return watched.expired(); })) << "the unanswered session is ended";
    rdtest::SettleIOService();
    EXPECT_EQ(reports.Taken(), std::vector<bool>{false});
}

TEST(PingRequest, APortWithoutAConnectionReportsFalseAndRefusedOnesThrow)
{
    Reports reports;
    EXPECT_EQ(Ping::Ping("127.0.0.1", 1234, std::nullopt, 0, true, reports.Callback()), nullptr);
    ASSERT_TRUE(reports.WaitForOne());
    rdtest::SettleIOService();
    EXPECT_EQ(reports.Taken(), std::vector<bool>{false});

    for (uint16_t refused : {uint16_t(843), uint16_t(5936)}) {
        SCOPED_TRACE(refused);
        EXPECT_THROW(Ping::Ping("127.0.0.1", refused, std::nullopt, 0, true, nullptr), rdhelper::CException);
    }
}

TEST(PingRequest, ConnectTimeOutsFollowTheProtocol)
{
    using P = rdasiolib::ConnectionTables;
    EXPECT_EQ(Ping::ConnectTimeoutSeconds(P::Http), 6);
    EXPECT_EQ(Ping::ConnectTimeoutSeconds(P::Port443), 5);
    for (auto other : {P::Tcp, P::RouterMaster, P::HttpFast, P::Unknown})
        EXPECT_EQ(Ping::ConnectTimeoutSeconds(other), 3) << other;
}

// A port-5938 listener whose accept queue is full: the next connect waits for the time-out.
struct FullListener {
    int listener = -1;
    int filler = -1;
    std::string host;
    ~FullListener()
    {
        if (filler >= 0)
            ::close(filler);
        if (listener >= 0)
            ::close(listener);
    }
    std::string Open()
    {
        std::random_device seed;
        std::mt19937 pick(seed());
        std::uniform_int_distribution<uint32_t> low(1, 0xfffffe);
        for (int attempt = 0; attempt < 20; ++attempt) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(5938);
            at.sin_addr.s_addr = htonl(0x7f000000u | low(pick));
            if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(fd, 0) == 0) {
                listener = fd;
                filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (::connect(filler, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
                    return "cannot fill the accept queue";
                char text[INET_ADDRSTRLEN];
                host = inet_ntop(AF_INET, &at.sin_addr, text, sizeof text);
                return {};
            }
            ::close(fd);
        }
        return "no loopback address free at port 5938";
    }
    // Whether a socket of this machine is in SYN_SENT towards the listener: the connect, and so
    // its time-out, has started. Resolving runs on a thread of its own, so nothing else shows it.
    bool SomeoneConnects() const
    {
        in_addr address{};
        inet_pton(AF_INET, host.c_str(), &address);
        char remote[16];
        std::snprintf(remote, sizeof remote, "%08X:%04X", address.s_addr, 5938);
        std::ifstream table("/proc/net/tcp");
        std::string line;
        std::getline(table, line);
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, far, state;
            fields >> slot >> local >> far >> state;
            if (far == remote && state == "02")
                return true;
        }
        return false;
    }
};

TEST(PingRequest, APlainConnectionGivesUpAfterThreeSecondsOnTheTestClock)
{
    FullListener full;
    if (const std::string why = full.Open(); !why.empty())
        GTEST_SKIP() << why;
    rdplatform::ScopedManualClock clock;
    boost::asio::io_context& service = *rdhelper::CIOService::GetIOService();
    Reports reports;
    const auto session = Ping::Ping(full.host, 5938, std::nullopt, 0, true, reports.Callback());
    ASSERT_TRUE(session);
    ASSERT_TRUE(rdtest::Eventually([&] { return full.SomeoneConnects(); }));
    rdtest::SettleIOService();
    clock.Advance(2999);
    rdtest::RunDueTimers(service);
    EXPECT_TRUE(reports.Taken().empty()) << "still connecting";
    clock.Advance(1);
    rdtest::RunDueTimers(service);
    ASSERT_TRUE(reports.WaitForOne());
    EXPECT_EQ(reports.Taken(), std::vector<bool>{false});
}

} // namespace
