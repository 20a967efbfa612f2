#include "ipc/CLocalAcceptServer.h"

#include "core/CLogging.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "ipc/CIOService.h"
#include "ipc/CTcpProcessConnector.h"
#include "ipc/TcpSocketHolder.h"
#include "platform/MonotonicClock.h"
#include "support/ConnectorRecorder.h"
#include "support/DescriptorShortage.h"
#include "support/Eventually.h"
#include "support/DueTimers.h"
#include "support/LogCapture.h"
#include "support/RawLoopback.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>


using namespace rdhelper;
using rdtest::ConnectorRecorder;
using rdtest::Eventually;
using rdtest::RawListener;
using rdtest::RawSocket;

namespace {

constexpr std::array<uint8_t, 4> kLoopback{127, 0, 0, 1};

uint16_t LocalPort(const RawSocket& socket)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

uint16_t PeerPort(const std::shared_ptr<CTcpProcessConnector>& connector)
{
    boost::system::error_code ignored;
    return connector->GetSocket().socket.remote_endpoint(ignored).port();
}

} // namespace

TEST(CLocalAcceptServer, BindingAPortInUseFailsNamingTheStep)
{
    RawListener taken;
    ConnectorRecorder events;
    try {
        CLocalAcceptServer server(taken.Port(), events.Function(), kLoopback, nullptr);
        FAIL() << "bound a port in use";
    } catch (const boost::system::system_error& error) {
        EXPECT_NE(std::string(error.what()).find("bind"), std::string::npos) << error.what();
        EXPECT_EQ(error.code().value(), EADDRINUSE);
    }
}

TEST(CLocalAcceptServer, ListsConnectionsInAcceptanceOrder)
{
    ConnectorRecorder events;
    std::vector<std::shared_ptr<CTcpProcessConnector>> announced;
    std::mutex announcedLock;
    CLocalAcceptServer server(0, events.Function(), kLoopback, [&](const std::shared_ptr<CTcpProcessConnector>& c) {
        std::lock_guard held(announcedLock);
        announced.push_back(c);
    });
    RawSocket first = RawSocket::Connect(server.GetPort());
    ASSERT_TRUE(Eventually([&] { return server.GetConnections().size() == 1; }));
    RawSocket second = RawSocket::Connect(server.GetPort());
    ASSERT_TRUE(Eventually([&] { return server.GetConnections().size() == 2; }));

    auto connections = server.GetConnections();
    EXPECT_EQ(PeerPort(connections[0]), LocalPort(first));
    EXPECT_EQ(PeerPort(connections[1]), LocalPort(second));
    {
        std::lock_guard held(announcedLock);
        EXPECT_EQ(announced, connections) << "each announced to the accepted-callback";
    }
    EXPECT_EQ(connections[0]->GetVerifiedUserID(), getuid()) << "learnt before the callback runs";

    server.RemoveConnection(CTcpProcessConnector::Create(nullptr));
    EXPECT_EQ(server.GetConnections().size(), 2u) << "an unknown connector changes nothing";
    server.RemoveConnection(connections[0]);
    ASSERT_EQ(server.GetConnections().size(), 1u);
    EXPECT_EQ(server.GetConnections()[0], connections[1]);

    // Accepted connectors read at once.
    second.Send(std::string("\x08\x00\x01\x00\x02\x00\x00\x00\x21\x00", 10));
    ASSERT_TRUE(events.WaitForCommands(1));
    EXPECT_EQ(events.Commands()[0]->GetType(), 0x21);
}

TEST(CLocalAcceptServer, StopEndsAcceptingAndLeavesTheConnectionsRunning)
{
    rdtest::LogCapture log;
    ConnectorRecorder events;
    CLocalAcceptServer server(0, events.Function(), kLoopback, nullptr);
    const uint16_t port = server.GetPort();
    RawSocket kept = RawSocket::Connect(port);
    ASSERT_TRUE(Eventually([&] { return server.GetConnections().size() == 1; }));
    // The connection is listed before its accept handler ends; once the handler has ended, the next
    // accept is pending, and the stop below ends it. A stop that came first would leave none to end.
    rdtest::DrainService(*CIOService::GetIOService());
    server.Stop();
    EXPECT_TRUE(Eventually([&] { return log.Text().find("CAcceptServer::HandleAccept: socket closed") != std::string::npos; }));
    EXPECT_THROW(RawSocket::Connect(port), std::runtime_error) << "refused by the system";
    kept.Send(std::string("\x08\x00\x01\x00\x02\x00\x00\x00\x22\x00", 10));
    ASSERT_TRUE(events.WaitForCommands(1));
}

TEST(CLocalAcceptServer, RunningOutOfDescriptorsPausesAcceptingForASecond)
{
    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log;
    ConnectorRecorder events;
    CLocalAcceptServer server(0, events.Function(), kLoopback, nullptr);
    Log(L"test start", LogLevel::Critical);
    // The server's start-up work runs first: while the descriptors are used up the sanitizers cannot
    // check a virtual call they have not seen before (they need a pipe for it).
    rdtest::DrainService(*CIOService::GetIOService());
    rdtest::RunDueTimers(*CIOService::GetIOService()); // the pause's timer, for the same reason
    rdtest::DescriptorShortage::SeeFutureChecks();
    // Held open beforehand: while the descriptors are used up the log can still be read.
    const int logFile = open(WStringToUtf8(CLogging::Instance().GetLogFilePath()).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(logFile, 0);
    auto logged = [logFile](const std::string& text) {
        char buffer[65536];
        const ssize_t n = pread(logFile, buffer, sizeof buffer, 0);
        return n > 0 && std::string(buffer, size_t(n)).find(text) != std::string::npos;
    };
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 4096);
    setrlimit(RLIMIT_NOFILE, &low);
    std::vector<int> filler;
    for (int fd; (fd = dup(logFile)) >= 0;)
        filler.push_back(fd);
    const sockaddr_in address = RawSocket::Loopback(server.GetPort());
    const int connected = connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const bool refused = Eventually([&] { return logged("CAcceptServer::HandleAccept failed, e=system:24"); });
    for (int fd : filler)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_EQ(connected, 0);
    ASSERT_TRUE(refused) << "the accept failed with EMFILE";
    EXPECT_TRUE(logged("!!!CAcceptServer::HandleAccept failed, e=system:24 (Too many open files); accepting again "
                       "in 1000 ms"));

    rdtest::DrainService(*CIOService::GetIOService());
    EXPECT_TRUE(server.GetConnections().empty()) << "not before the pause is over";
    clock.Advance(999);
    rdtest::RunDueTimers(*CIOService::GetIOService());
    EXPECT_TRUE(server.GetConnections().empty());
    clock.Advance(1);
    rdtest::RunDueTimers(*CIOService::GetIOService());
    EXPECT_TRUE(Eventually([&] { return server.GetConnections().size() == 1; })) << "accepting again";
    close(client);
    close(logFile);
}

TEST(CLocalAcceptServerDeathTest, AServerWithoutAnEventFunctionEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(CLocalAcceptServer(0, nullptr, kLoopback, nullptr), "");
}
