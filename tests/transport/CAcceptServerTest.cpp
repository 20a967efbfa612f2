#include "transport/CAcceptServer.h"

#include "core/CException.h"
#include "core/Logging.h"
#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "support/DescriptorShortage.h"
#include "support/DueTimers.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/TcpConnectionFixture.h"
#include "transport/AsioSettings.h"
#include "transport/CAsioStatistics.h"
#include "transport/ConnectionManager.h"
#include "transport/TransportSettings.h"

#include <gtest/gtest.h>

#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <unistd.h>

using namespace rdasiolib;
using rdtest::Eventually;
using rdtest::RawSocket;

namespace {

boost::asio::io_context& Service() { return *rdhelper::CIOService::GetIOService(); }

// Each server listens on port 5938 of a loopback address of its own, so that test processes
// running side by side never meet.
std::string OwnAddress()
{
    static int next = 0;
    const int pid = getpid();
    return "127." + std::to_string((pid >> 8) & 0xff) + "." + std::to_string(pid & 0xff) + "." +
           std::to_string(1 + next++ % 250);
}

RawSocket ConnectTo(const std::string& address, uint16_t port)
{
    RawSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in target = RawSocket::Loopback(port);
    inet_pton(AF_INET, address.c_str(), &target.sin_addr);
    if (connect(socket.Get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0)
        throw std::runtime_error("connect failed");
    return socket;
}

// Transport settings, a session creator that gives every connection a fake carrier, and a server.
struct AcceptFixture {
    struct Made {
        std::shared_ptr<IConnection> connection;
        std::shared_ptr<rdtest::FakeCarrier> carrier;
    };

    std::shared_ptr<AsioSettings> settings = std::make_shared<AsioSettings>([] { return std::vector<std::wstring>{}; });
    std::string address = OwnAddress();
    std::mutex lock;
    std::vector<Made> made;
    std::shared_ptr<CAcceptServer> server;

    AcceptFixture()
    {
        SetTransportSettings(settings);
        RemoteSession::SetCreator([this](const std::shared_ptr<IConnection>& connection, RemoteSession::Direction direction,
                                         RemoteSession::RemoteSessionType type, const RemoteSessionHandlerFactories&) {
            auto carrier = rdtest::FakeCarrier::Make(direction, type);
            carrier->AddConnection(connection, 8192);
            std::lock_guard held(lock);
            made.push_back({connection, carrier});
            return carrier->GetRemoteSession();
        });
    }
    ~AcceptFixture()
    {
        CAcceptServer::StopAcceptServer(server);
        for (const Made& m : Snapshot())
            m.connection->Close(false);
        rdtest::DrainService(Service());
        RemoteSession::SetCreator(nullptr);
        SetTransportSettings(nullptr);
    }

    void Set(const wchar_t* key, const rdhelper::PropertyValue& value)
    {
        settings->SetProperty(key, value, true, rdhelper::ChangedByUser);
    }
    void Start(uint16_t port = 5938) { server = CAcceptServer::CreateAcceptServer(address, port, {}); }
    RawSocket Connect() { return ConnectTo(address, server->GetPort()); }

    std::vector<Made> Snapshot()
    {
        std::lock_guard held(lock);
        return made;
    }
    // Handed over (their peer address known) and still open.
    int Admitted()
    {
        int n = 0;
        for (const Made& m : Snapshot())
            n += m.connection->GetRemotePort() != 0 && !m.connection->IsClosing();
        return n;
    }
    // Closed without being handed over.
    int Refused()
    {
        int n = 0;
        for (const Made& m : Snapshot())
            n += m.connection->GetRemotePort() == 0 && m.connection->IsClosing();
        return n;
    }
    // Starts with a total limit of 1, which refuses every connect (the pending connection counts
    // itself), and connects once: the listener pauses.
    void StartAndOverload(std::vector<RawSocket>& peers)
    {
        Set(AsioSettings::kMaxConnectionsTcp, int32_t(1));
        Start();
        EXPECT_FALSE(Admits(peers));
        rdtest::DrainService(Service());
    }
    // Connects once and waits until the server has decided; true when it admitted the peer.
    bool Admits(std::vector<RawSocket>& peers)
    {
        const int admitted = Admitted(), refused = Refused();
        peers.push_back(Connect());
        EXPECT_TRUE(Eventually([&] { return Admitted() + Refused() == admitted + refused + 1; }));
        return Admitted() > admitted;
    }
};

std::string Rejection(int count, int window)
{
    return "CAcceptServer::CheckOverloadAcceptConnection(): Reject connection to 127.0.0.1 because the ip made " +
           std::to_string(count) + " connects in last " + std::to_string(window) + " seconds (port=5938).";
}

} // namespace

TEST(CAcceptServerTest, AdmittedConnectionsCarryTheirBytesToTheirCarriers)
{
    for (const bool disableNagle : {true, false}) {
        AcceptFixture f;
        f.Set(AsioSettings::kDisableNagle, disableNagle);
        f.Start();
        const uint64_t connects = CAsioStatistics::GetInstance()->GetTotal(CAsioStatistics::Total_IncomingConnects);
        RawSocket peer = f.Connect();
        peer.Send("over the accept server");
        ASSERT_TRUE(Eventually([&] { return f.Admitted() == 1; }));
        const auto made = f.Snapshot();
        ASSERT_TRUE(made.front().carrier->WaitForReceived(22));
        EXPECT_EQ(made.front().carrier->Received(), "over the accept server");
        EXPECT_EQ(made.front().connection->GetPortIndex(), IConnection::PortIndex5938);
        EXPECT_EQ(CAsioStatistics::GetInstance()->GetTotal(CAsioStatistics::Total_IncomingConnects), connects + 1);
        EXPECT_TRUE(ConnectionManager::FindConnection(made.front().connection->GetConnectionId()));

        int noDelay = -1;
        socklen_t length = sizeof noDelay;
        auto tcp = std::static_pointer_cast<CTcpConnection>(made.front().connection);
        getsockopt(tcp->GetSocket().socket.native_handle(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length);
        EXPECT_EQ(noDelay != 0, disableNagle);
    }
}

TEST(CAcceptServerTest, ConnectLimitRefusesAndLogsTheFirstAndEveryLimitThRefusal)
{
    struct Row {
        int limit;
        int connects;
        std::vector<int> logged;  // the counts whose refusal is logged
    };
    for (const Row& row : {Row{3, 9, {3, 6, 9}}, Row{1, 3, {1, 2, 3}}}) {
        rdtest::LogCapture log(rdhelper::LogLevel::Critical);
        AcceptFixture f;
        f.Set(AsioSettings::kDoSPreventionConnectLimit, int32_t(row.limit));
        f.Set(AsioSettings::kDoSPreventionTimeInterval, int32_t(300));
        f.Start();
        EXPECT_EQ(f.server->GetConnectLimit(), uint32_t(row.limit));
        std::vector<RawSocket> peers;
        for (int i = 1; i <= row.connects; ++i)
            EXPECT_EQ(f.Admits(peers), i < row.limit) << "connect " << i << " at limit " << row.limit;
        for (int i = row.limit - 1; i < row.connects; ++i)
            EXPECT_TRUE(peers[i].WaitForEnd()) << "a refused peer is closed at once";
        const auto lines = log.Lines();
        EXPECT_EQ(rdtest::CountContaining(lines, "::CheckOverloadAcceptConnection(): Reject connection to "),
                  int(row.logged.size()));
        for (int count : row.logged)
            EXPECT_EQ(rdtest::CountContaining(lines, Rejection(count, 300)), 1) << count;
    }
}

TEST(CAcceptServerTest, TheWindowOfAnAddressEndsAtTheFirstCleanupAfterItExpires)
{
    rdplatform::ScopedManualClock clock;
    AcceptFixture f;
    f.Set(AsioSettings::kDoSPreventionConnectLimit, int32_t(2));
    f.Set(AsioSettings::kDoSPreventionTimeInterval, int32_t(10));
    f.Start();
    std::vector<RawSocket> peers;
    EXPECT_TRUE(f.Admits(peers));
    clock.Advance(6000);
    EXPECT_FALSE(f.Admits(peers)) << "a later connect does not extend the window";
    clock.Advance(3000);
    rdtest::RunDueTimers(Service());
    rdtest::DrainService(Service());
    EXPECT_EQ(f.server->GetConnectHistorySize(), 1u);
    clock.Advance(1000);  // expired now, gone at the next cleanup
    rdtest::RunDueTimers(Service());
    EXPECT_TRUE(Eventually([&] {
        clock.Advance(500);
        rdtest::RunDueTimers(Service());
        return f.server->GetConnectHistorySize() == 0;
    }));
    EXPECT_TRUE(f.Admits(peers)) << "counting starts again at 1";
}

TEST(CAcceptServerTest, OverTheTotalLimitTheListenerPausesForOneSecond)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Critical);
    rdplatform::ScopedManualClock clock;
    AcceptFixture f;
    std::vector<RawSocket> peers;
    f.StartAndOverload(peers);
    EXPECT_TRUE(peers.back().WaitForEnd());
    EXPECT_THROW(f.Connect(), std::runtime_error) << "refused by the system during the pause";
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "CAcceptServer::HandleAccept(): Too many open connections, Tcp"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "Closing accept-socket for port 5938 "), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "Accept-socket closed for 5938 port (Error: 0)"), 1);

    f.Set(AsioSettings::kMaxConnectionsTcp, int32_t(0));
    clock.Advance(900);
    rdtest::RunDueTimers(Service());
    rdtest::DrainService(Service());
    EXPECT_THROW(f.Connect(), std::runtime_error);
    clock.Advance(100);
    rdtest::RunDueTimers(Service());
    rdtest::DrainService(Service());
    EXPECT_TRUE(f.Admits(peers)) << "listening again, with the limit lifted";
}

TEST(CAcceptServerTest, StoppingEndsAcceptingAndClosesThePendingConnection)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Info);
    AcceptFixture f;
    f.Start();
    std::vector<RawSocket> peers;
    EXPECT_TRUE(f.Admits(peers));
    ASSERT_TRUE(Eventually([&] { return f.Snapshot().size() == 2; }));
    const auto pending = f.Snapshot().back().connection;
    CAcceptServer::StopAcceptServer(f.server);
    EXPECT_TRUE(Eventually([&] {
        return rdtest::CountContaining(log.Lines(), "   CAcceptServer[" + f.address + ":5938]::HandleAccept(): Accept "
                                                    "canceled") == 1;
    }));
    EXPECT_THROW(f.Connect(), std::runtime_error);
    EXPECT_TRUE(pending->IsClosing());
    EXPECT_EQ(ConnectionManager::FindConnection(pending->GetConnectionId()), nullptr) << "no longer registered";
    EXPECT_TRUE(CAcceptServer::GetAcceptServers().empty() ||
                std::find(CAcceptServer::GetAcceptServers().begin(), CAcceptServer::GetAcceptServers().end(),
                          f.server) == CAcceptServer::GetAcceptServers().end());
    EXPECT_EQ(f.Admitted(), 1) << "the admitted connection goes on";
}

TEST(CAcceptServerTest, RefusesToStartWithTheReasonItCannot)
{
    AcceptFixture f;
    auto failure = [&](const std::string& address, uint16_t port) -> std::string {
        try {
            CAcceptServer::StopAcceptServer(CAcceptServer::CreateAcceptServer(address, port, {}));
            return "";
        } catch (const rdhelper::CException& e) {
            return e.what();
        }
    };
    EXPECT_EQ(failure("", 5938), "ListenIP not specified");
    EXPECT_EQ(failure(f.address, 5936), "SSL deactivated");
    EXPECT_EQ(failure(f.address, 843), "Flash Not implemented");
    EXPECT_EQ(failure(f.address, 8080), "No protocol for port 8080");
    f.Start();
    EXPECT_EQ(failure(f.address, 5938).rfind("Accept server could not be started: bind", 0), 0u) << "port taken";
    CAcceptServer::RemoveAllAcceptServers();
}

TEST(CAcceptServerTest, RunningOutOfDescriptorsPausesAcceptingForASecond)
{
    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log;
    AcceptFixture f;
    f.Start();
    rdtest::DrainService(Service());
    const int logFile = open(rdhelper::WStringToUtf8(rdhelper::CLogging::Instance().GetLogFilePath()).c_str(),
                             O_RDONLY | O_CLOEXEC);
    ASSERT_GE(logFile, 0);
    auto logged = [logFile](const std::string& text) {
        static char buffer[1 << 20];
        const ssize_t n = pread(logFile, buffer, sizeof buffer, 0);
        return n > 0 && std::string(buffer, size_t(n)).find(text) != std::string::npos;
    };
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target = RawSocket::Loopback(5938);
    inet_pton(AF_INET, f.address.c_str(), &target.sin_addr);

    int connected = -1;
    bool failed = false;
    {
        rdtest::DescriptorShortage shortage(logFile);
        connected = connect(client, reinterpret_cast<const sockaddr*>(&target), sizeof target);
        failed = Eventually([&] { return logged("::HandleAccept(): Accept failed with Error: Too many open files"); });
    }
    ASSERT_EQ(connected, 0);
    ASSERT_TRUE(failed);

    rdtest::DrainService(Service());
    EXPECT_EQ(f.Admitted(), 0);
    clock.Advance(1000);
    rdtest::RunDueTimers(Service());
    EXPECT_TRUE(Eventually([&] { return f.Admitted() == 1; })) << "accepting again";
    close(client);
    close(logFile);
}

TEST(CAcceptServerTest, LimitsChangedOnAnotherThreadWhileAcceptingTakeEffectAtTheNextAccept)
{
    AcceptFixture f;
    f.Start();
    std::atomic<bool> done{false};
    std::thread changer([&] {
        for (int32_t i = 0; !done; ++i) {
            f.Set(AsioSettings::kDisableNagle, i % 2 == 0);
            f.Set(AsioSettings::kDoSPreventionConnectLimit, int32_t(1000 + i % 7));
            f.Set(AsioSettings::kMaxConnectionsTcp, int32_t(0));
        }
    });
    std::vector<RawSocket> peers;
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(f.Admits(peers));
    done = true;
    changer.join();
    f.Set(AsioSettings::kDoSPreventionConnectLimit, int32_t(1));
    EXPECT_EQ(f.server->GetConnectLimit(), 1u);
    EXPECT_FALSE(f.Admits(peers)) << "the last value holds";
}

TEST(CAcceptServerTest, AReopenThatCannotBindIsLoggedAndLeavesTheServerClosed)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Critical);
    rdplatform::ScopedManualClock clock;
    AcceptFixture f;
    std::vector<RawSocket> peers;
    f.StartAndOverload(peers);

    // Another listener takes the port during the pause.
    RawSocket squatter(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = RawSocket::Loopback(5938);
    inet_pton(AF_INET, f.address.c_str(), &address.sin_addr);
    const int reuse = 1;  // the refused connection still holds the port
    setsockopt(squatter.Get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    ASSERT_EQ(bind(squatter.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(squatter.Get(), 4), 0);

    clock.Advance(1000);
    rdtest::RunDueTimers(Service());
    EXPECT_TRUE(Eventually([&] {
        return rdtest::CountContaining(log.Lines(), "CAcceptServer[" + f.address +
                                                        ":5938]::HandleReopenTimer(): Reopening failed: bind") == 1;
    }));
    const std::size_t made = f.Snapshot().size();
    RawSocket peer = f.Connect();  // reaches the other listener
    rdtest::DrainService(Service());
    EXPECT_EQ(f.Snapshot().size(), made) << "no accept runs any more";
}
