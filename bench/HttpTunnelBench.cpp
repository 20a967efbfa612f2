// The incoming HTTP tunnel over loopback: normal-mode requests per second (one keep-alive POST of
// a small body and its empty answer each), and fast-mode bytes per second (POST bodies of 500000
// bytes streamed to the carrier as they arrive). Beside them a raw loopback socket pair doing a
// request and an answer of the same sizes, and moving the same bytes: what the kernel alone costs.
#include "transport/CHttpConnection.h"
#include "transport/HttpCarrier.h"
#include "transport/ICmdBuffer.h"
#include "transport/RemoteSession.h"
#include "transport/RemoteSessionManager.h"
#include "support/CountingCarriers.h"
#include "support/LoopbackSockets.h"
#include "ipc/TcpSocketHolder.h"

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

using namespace rdasiolib;

namespace {

using namespace rdbench;
using CountingCarrier = rdbench::CountingHttpCarrier;

struct Session : rdtest::FakeRemoteSession {
    Session() : FakeRemoteSession(Dir_Incoming, SessionType_RoutingSession) {}
    std::shared_ptr<CountingCarrier> carrier;
    std::shared_ptr<Carrier> GetCarrierByIndex(uint32_t index) const override { return index == 1 ? carrier : nullptr; }
};




// Reads exactly `count` bytes.
void ReadExactly(int fd, std::size_t count)
{
    char buffer[4096];
    while (count > 0) {
        const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, count), 0);
        if (n <= 0)
            throw std::runtime_error("recv");
        count -= size_t(n);
    }
}

std::string PostHead(uint32_t session, uint32_t packet, std::size_t length)
{
    return "POST /dout.aspx?s=" + std::to_string(session) + "&client=Halvorn&p=" + std::to_string(packet) +
           " HTTP/1.1\r\nContent-length: " + std::to_string(length) + "\r\n\r\n";
}

// A tunnel session whose connection was accepted from a raw client socket.
struct Tunnel {
    std::shared_ptr<Session> session = std::make_shared<Session>();
    std::shared_ptr<CHttpConnection> connection = std::make_shared<CHttpConnection>(RemoteSessionHandlerFactories{});
    int peer = -1;
    uint32_t id = 0;

    Tunnel()
    {
        session->carrier = std::make_shared<CountingCarrier>(session, 1);
        session->carrier->UpdatePeerAddress(0x7f000001);
        id = session->GetSessionID();
        RemoteSessionManager::AddRemoteSession(session);
        uint16_t port = 0;
        const int listener = Listener(port);
        peer = ConnectRaw(port, true);
        const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        close(listener);
        connection->GetSocket().socket.assign(boost::asio::ip::tcp::v4(), accepted);
        connection->HandleAccept();
    }
    ~Tunnel()
    {
        connection->Close(false);
        close(peer);
        RemoteSessionManager::RemoveRemoteSession(session);
        session->carrier->GetConnectionContainer().Clear();
    }

    std::string PostHead(uint32_t packet, std::size_t length) const { return ::PostHead(id, packet, length); }
};

// The empty answer a completed POST gets.
const std::size_t kPostAnswerSize =
    CHttpConnection::BuildResponseHead(true, CHttpConnection::Status_OK, CHttpConnection::Content_OctetStream, {}, false,
                                       false, 0)
        .size();

void BM_TunnelNormalPost(benchmark::State& state)
{
    Tunnel tunnel;
    const std::string body(size_t(state.range(0)), 'b');
    uint32_t packet = HttpCarrier::kInitialPacketNumber;
    for (auto _ : state) {
        WriteAll(tunnel.peer, tunnel.PostHead(++packet, body.size()) + body);
        ReadExactly(tunnel.peer, kPostAnswerSize);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_TunnelFastPost(benchmark::State& state)
{
    Tunnel tunnel;
    tunnel.session->carrier->SetHttpFastState(HttpCarrier::HttpFast_On);
    const std::string chunk(size_t(state.range(0)), 'f');
    uint32_t packet = HttpCarrier::kInitialPacketNumber;
    std::size_t left = 0;
    uint64_t target = 0;
    for (auto _ : state) {
        if (left == 0) {
            if (packet != HttpCarrier::kInitialPacketNumber)
                ReadExactly(tunnel.peer, kPostAnswerSize);
            WriteAll(tunnel.peer, tunnel.PostHead(++packet, CHttpConnection::kHttpFastContentLength));
            left = CHttpConnection::kHttpFastContentLength;
        }
        const std::size_t size = std::min(left, chunk.size());
        WriteAll(tunnel.peer, chunk.substr(0, size));
        left -= size;
        target += size;
        tunnel.session->carrier->received.WaitFor(target);
    }
    state.SetBytesProcessed(int64_t(target));
}

// A request of the same size and a fixed answer of the same size, over a raw socket pair.
void BM_RawLoopbackRequestAnswer(benchmark::State& state)
{
    uint16_t port = 0;
    const int listener = Listener(port);
    const int client = ConnectRaw(port, true);
    const int server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    const std::string request = PostHead(12345678, 10000001, size_t(state.range(0))) + std::string(size_t(state.range(0)), 'b');
    const std::string answer(kPostAnswerSize, 'a');
    std::thread echo([&] {
        try {
            for (;;) {
                ReadExactly(server, request.size());
                WriteAll(server, answer);
            }
        } catch (const std::exception&) {
        }
    });
    for (auto _ : state) {
        WriteAll(client, request);
        ReadExactly(client, answer.size());
    }
    shutdown(client, SHUT_RDWR);
    close(client);
    echo.join();
    close(server);
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// A stream of the same size an iteration over a raw socket pair, in one write, without Nagle.
void BM_RawLoopbackStream(benchmark::State& state) { RunRawLoopbackPieces(state, size_t(state.range(0)), 1); }

} // namespace

BENCHMARK(BM_TunnelNormalPost)->Arg(1024)->UseRealTime();
BENCHMARK(BM_RawLoopbackRequestAnswer)->Arg(1024)->UseRealTime();
BENCHMARK(BM_TunnelFastPost)->Arg(65536)->UseRealTime();
BENCHMARK(BM_RawLoopbackStream)->Arg(65536)->UseRealTime();

BENCHMARK_MAIN();
