#include "transport/CAcceptServer.h"

#include "core/CException.h"
#include "core/Logging.h"
#include "ipc/CIOService.h"
#include "support/DueTimers.h"
#include "support/FakeHttpCarrier.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RawLoopback.h"
#include "transport/AsioSettings.h"
#include "transport/TransportSettings.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

using namespace rdasiolib;
using rdtest::RawSocket;

namespace {

// Port 80 on a loopback address of this process's own, so that test processes never meet.
std::string OwnLoopbackAddress()
{
    const int pid = getpid();
    return "127." + std::to_string((pid >> 8) & 0xff) + "." + std::to_string(pid & 0xff) + ".251";
}

// A client from 127.0.0.1 to the server's address.
RawSocket ConnectFromLoopback(const std::string& address, uint16_t port)
{
    RawSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in source = RawSocket::Loopback(0);
    sockaddr_in target = RawSocket::Loopback(port);
    inet_pton(AF_INET, address.c_str(), &target.sin_addr);
    if (bind(socket.Get(), reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0 ||
        connect(socket.Get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0)
        throw std::runtime_error("connect failed");
    return socket;
}

} // namespace

TEST(CAcceptServerHttpTest, OverTheLimitOnlyAPeerWithARunningTunnelSessionIsAdmitted)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Info);
    rdtest::HttpSessionRegistry registry;
    auto settings = std::make_shared<AsioSettings>([] { return std::vector<std::wstring>{}; });
    SetTransportSettings(settings);
    // The pending connection counts itself: a limit of 1 leaves every connect over it.
    settings->SetProperty(AsioSettings::kMaxConnectionsHttp, int32_t(1), true, rdhelper::ChangedByUser);
    const std::string address = OwnLoopbackAddress();
    std::shared_ptr<CAcceptServer> server;
    try {
        server = CAcceptServer::CreateAcceptServer(address, 80, {});
    } catch (const rdhelper::CException& e) {
        SetTransportSettings(nullptr);
        GTEST_SKIP() << "port 80 cannot be opened here: " << e.what();
    }
    EXPECT_EQ(server->GetProtocol(), IConnection::Http);

    RawSocket stranger = ConnectFromLoopback(address, 80);
    EXPECT_TRUE(stranger.WaitForEnd());

    const auto session = registry.Make();
    session->m_Carrier->TakePeerAddress(0x7f000001);
    RawSocket known = ConnectFromLoopback(address, 80);
    known.Send("GET /robots.txt HTTP/1.1\r\n\r\n");
    EXPECT_EQ(known.Receive(17), "HTTP/1.1 200 OK\r\n");

    CAcceptServer::StopAcceptServer(server);
    rdtest::DrainService(*rdhelper::CIOService::GetIOService());
    SetTransportSettings(nullptr);
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "CAcceptServer::HandleAccept(): Too many open connections, Http"), 2);
    EXPECT_EQ(rdtest::CountContaining(lines, "Accepted new Http-Connection during overload from 127.0.0.1 because "
                                             "session is already running."),
              1);
}
