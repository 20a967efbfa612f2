// Bytes per second that a carrier's sends reach the far end over loopback: through a plain TCP
// connection, through a port-443 connection tunnelled by a local CONNECT proxy, and through the
// outgoing HTTP tunnel in fast mode to the tunnel server's connection. Beside them, in the same
// run, a raw loopback socket pair moving the same bytes: what the kernel alone costs.
#include "ipc/TcpSocketHolder.h"
#include "transport/CHttpConnection.h"
#include "transport/CHttpConnectionOutgoing.h"
#include "transport/CTcpConnection.h"
#include "transport/CmdBufferImpl.h"
#include "transport/HttpCarrier.h"
#include "transport/Port443Connection.h"
#include "transport/RemoteSession.h"
#include "transport/RemoteSessionManager.h"
#include "support/CountingCarriers.h"
#include "support/LoopbackSockets.h"
#include "support/PairedBatches.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace rdasiolib;

namespace {

constexpr int kBatch = 32;

using namespace rdbench;
using Session = rdbench::CountingSession;

// Counts arrived bytes on any thread and wakes the waiter only once its total is there. Waking it
// for every delivery would put a context switch behind each one: the tunnel's far end with 1 KiB
// reads would pay that a thousand times a round, the raw pair's reader sixteen times.
struct ArrivalCount {
    std::mutex lock;
    std::condition_variable reached;
    uint64_t total = 0;
    uint64_t awaited = ~uint64_t(0);

    void Add(uint64_t bytes)
    {
        std::lock_guard held(lock);
        total += bytes;
        if (total >= awaited)
            reached.notify_all();
    }
    void WaitFor(uint64_t target)
    {
        std::unique_lock held(lock);
        awaited = target;
        reached.wait(held, [&] { return total >= target; });
        awaited = ~uint64_t(0);
    }
};

// The tunnel server's carrier, counting what its connection hands it.
struct TunnelServerCarrier : CountingHttpCarrier {
    using CountingHttpCarrier::CountingHttpCarrier;
    ArrivalCount arrived;

    void ReceiveData(const std::shared_ptr<ICmdBuffer>& bytes) override { arrived.Add(bytes->Size()); }
};

// A CONNECT proxy for one tunnel: it answers the CONNECT and then splices the client to the
// given port, whatever target the CONNECT names.
class ConnectProxy {
public:
    explicit ConnectProxy(uint16_t target) : m_listener(Listener(m_port))
    {
        m_thread = std::thread([this, target] {
            const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            std::string head;
            char byte;
            while (head.find("\r\n\r\n") == std::string::npos && recv(client, &byte, 1, 0) == 1)
                head += byte;
            const int server = ConnectRaw(target);
            const std::string answer = "HTTP/1.1 200 Connection established\r\n\r\n";
            WriteAll(client, answer.data(), answer.size());
            std::thread back([client, server] { Splice(server, client); });
            Splice(client, server);
            back.join();
            close(client);
            close(server);
        });
    }
    ~ConnectProxy()
    {
        m_thread.join();
        close(m_listener);
    }
    uint16_t Port() const { return m_port; }

private:
    static void Splice(int from, int to)
    {
        std::vector<char> buffer(1 << 16);
        for (ssize_t n; (n = recv(from, buffer.data(), buffer.size(), 0)) > 0;)
            WriteAll(to, buffer.data(), size_t(n));
        shutdown(to, SHUT_WR);
    }

    uint16_t m_port = 0;
    int m_listener;
    std::thread m_thread;
};

std::shared_ptr<ICmdBuffer> Chunk(size_t size)
{
    static std::vector<uint8_t> bytes;
    if (bytes.size() < size)
        bytes.assign(size, 0x5a);
    return CmdBufferImpl::CopyOf(bytes.data(), size);
}

// Sends batches through a connected connection and waits until the far end has counted them;
// returns the time the loop took.
template <typename Count>
std::chrono::steady_clock::duration SendBatches(benchmark::State& state, IConnection& connection, Count& arrived)
{
    const size_t size = size_t(state.range(0));
    uint64_t target = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            connection.SendData(Chunk(size), {});
        target += size * kBatch;
        arrived.WaitFor(target);
    }
    const auto measured = std::chrono::steady_clock::now() - start;
    state.SetBytesProcessed(int64_t(target));
    return measured;
}

// The raw loopback pair of BM_RawLoopbackPair moving the same bytes for as many rounds, and the
// ratio counter "of_raw": its time over the measured loop's.
void ReportOfRaw(benchmark::State& state, std::chrono::steady_clock::duration measured)
{
    const std::vector<char> bytes(size_t(state.range(0)) * kBatch, 0x5a);
    uint16_t port = 0;
    const int listener = Listener(port);
    const int writer = ConnectRaw(port);
    const int reader = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    ArrivalCount drained;
    std::thread drain([reader, &drained] {
        std::vector<char> buffer(1 << 16);
        for (ssize_t n; (n = recv(reader, buffer.data(), buffer.size(), 0)) > 0;)
            drained.Add(uint64_t(n));
    });
    uint64_t target = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < int64_t(state.iterations()); ++i) {
        WriteAll(writer, bytes);
        target += bytes.size();
        drained.WaitFor(target);
    }
    const std::chrono::duration<double> raw = std::chrono::steady_clock::now() - start;
    close(writer);
    drain.join();
    close(reader);
    state.counters["of_raw"] = raw.count() / std::chrono::duration<double>(measured).count();
}

ConnectResult ConnectAndWait(IConnection& connection, const std::string& host, uint16_t port,
                             const std::optional<rdhelper::ProxyOptions>& proxy)
{
    std::promise<ConnectResult> result;
    connection.Connect(host, port, proxy, [&](ConnectResult r) { result.set_value(r); },
                       IConnection::ConnectTimeoutSeconds);
    return result.get_future().get();
}

void BM_TcpConnection(benchmark::State& state)
{
    auto carrier = std::make_shared<CountingCarrier>();
    carrier->session->carrier = carrier;
    auto connection = std::make_shared<CTcpConnection>(IConnection::PortIndex5938, IConnection::Tcp);
    connection->setRemoteSession(carrier);
    uint16_t port = 0;
    const int listener = Listener(port);
    if (ConnectAndWait(*connection, "127.0.0.1", port, std::nullopt) != ConnectResult_Connected)
        throw std::runtime_error("connect");
    const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    ByteCount drained;
    std::thread reader = Drain(peer, drained);
    SendBatches(state, *connection, drained);
    connection->Close(false);
    shutdown(peer, SHUT_RDWR);
    reader.join();
    close(peer);
}

void BM_Port443ThroughConnectProxy(benchmark::State& state)
{
    uint16_t peerPort = 0;
    const int listener = Listener(peerPort);
    ByteCount drained;
    std::thread reader;
    {
        ConnectProxy proxy(peerPort);
        auto carrier = std::make_shared<CountingCarrier>();
        carrier->session->carrier = carrier;
        auto connection = std::make_shared<Port443Connection>();
        connection->setRemoteSession(carrier);
        if (ConnectAndWait(*connection, "127.0.0.1", 443,
                           rdhelper::ProxyOptions(L"127.0.0.1", proxy.Port(), std::nullopt, std::nullopt)) !=
            ConnectResult_Connected)
            throw std::runtime_error("tunnel");
        const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        reader = Drain(peer, drained);
        connection->StartReading();
        SendBatches(state, *connection, drained);
        connection->Close(false);
        reader.join();
        close(peer);
    }
    close(listener);
}

// The tunnel server's end: every accepted socket becomes a tunnel connection; the sessions it
// asks for get counting carriers of the given session type (whose read size the connection
// takes) and are found again by their IDs.
class TunnelServer {
public:
    explicit TunnelServer(RemoteSession::RemoteSessionType type) : m_listener(Listener(m_port))
    {
        RemoteSession::SetCreator([this, type](const std::shared_ptr<IConnection>& connection, RemoteSession::Direction,
                                               RemoteSession::RemoteSessionType, const RemoteSessionHandlerFactories&) {
            auto session = std::make_shared<Session>(RemoteSession::Dir_Incoming, type);
            auto carrier = std::make_shared<TunnelServerCarrier>(session, 1);
            session->carrier = carrier;
            carrier->AddConnection(connection, session->GetSizeByType());
            RemoteSessionManager::AddRemoteSession(session);
            std::lock_guard held(m_lock);
            m_sessions.push_back({session, carrier});
            m_changed.notify_all();
            return session;
        });
        m_thread = std::thread([this] {
            for (int fd; (fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                auto connection = std::make_shared<CHttpConnection>(RemoteSessionHandlerFactories{});
                connection->GetSocket().socket.assign(boost::asio::ip::tcp::v4(), fd);
                connection->HandleAccept();
                std::lock_guard held(m_lock);
                m_connections.push_back(connection);
            }
        });
    }
    ~TunnelServer()
    {
        shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        close(m_listener);
        std::lock_guard held(m_lock);
        for (const auto& connection : m_connections)
            connection->Close(false);
        for (const auto& [session, carrier] : m_sessions) {
            RemoteSessionManager::RemoveRemoteSession(session);
            carrier->GetConnectionContainer().Clear();
        }
        RemoteSession::SetCreator(nullptr);
    }
    uint16_t Port() const { return m_port; }
    TunnelServerCarrier& FirstCarrier()
    {
        std::unique_lock held(m_lock);
        m_changed.wait(held, [&] { return !m_sessions.empty(); });
        return *m_sessions.front().second;
    }

private:
    uint16_t m_port = 0;
    int m_listener;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::pair<std::shared_ptr<Session>, std::shared_ptr<TunnelServerCarrier>>> m_sessions;
    std::vector<std::shared_ptr<CHttpConnection>> m_connections;
};

// An outgoing tunnel connection in fast mode to a tunnel server, both ends of one session type.
struct FastTunnel {
    explicit FastTunnel(RemoteSession::RemoteSessionType type) : server(type), session(std::make_shared<Session>(RemoteSession::Dir_Outgoing, type))
    {
        carrier = std::make_shared<CountingHttpCarrier>(session, 1);
        session->carrier = carrier;
        connection->setRemoteSession(carrier);
        carrier->AddConnection(connection, session->GetSizeByType());
        // No port is written into the tunnel's URLs: the host text carries it.
        if (ConnectAndWait(*connection, "127.0.0.1:" + std::to_string(server.Port()), 80, std::nullopt) !=
                ConnectResult_Connected ||
            !connection->IsHttpFastHandshakeSucceeded())
            throw std::runtime_error("tunnel handshake");
        connection->StartReading();
    }
    ~FastTunnel()
    {
        connection->Close(false);
        carrier->GetConnectionContainer().Clear();
    }
    FastTunnel(const FastTunnel&) = delete;
    FastTunnel& operator=(const FastTunnel&) = delete;

    TunnelServer server;
    std::shared_ptr<Session> session;
    std::shared_ptr<CountingHttpCarrier> carrier;
    std::shared_ptr<CHttpConnectionOutgoing> connection = std::make_shared<CHttpConnectionOutgoing>(true);
};

// Arguments: piece size, session type of both ends. The server's connection reads 1 KiB at a time
// for an incoming keep-alive session, 64 KiB for a routing session.
void BM_HttpTunnelFast(benchmark::State& state)
{
    FastTunnel tunnel(RemoteSession::RemoteSessionType(state.range(1)));
    const auto measured = SendBatches(state, *tunnel.connection, tunnel.server.FirstCarrier().arrived);
    ReportOfRaw(state, measured);
}

// The same rounds and the raw pair's in alternating batches of 4 (see PairedBatches.h).
void BM_HttpTunnelFastPaired(benchmark::State& state)
{
    const size_t size = size_t(state.range(0));
    FastTunnel tunnel(RemoteSession::RemoteSessionType(state.range(1)));
    auto& arrived = tunnel.server.FirstCarrier().arrived;
    DrainedPair pair;
    const std::vector<char> round(size * kBatch, 0x5a);
    uint64_t ours = 0;
    uint64_t raw = 0;
    rdbench::RunPairedBatches(
        state, 4, int64_t(round.size()),
        [&] {
            for (int i = 0; i < kBatch; ++i)
                tunnel.connection->SendData(Chunk(size), {});
            ours += round.size();
            arrived.WaitFor(ours);
        },
        [&] {
            WriteAll(pair.writer, round);
            raw += round.size();
            pair.drained.WaitFor(raw);
        });
}

void BM_RawLoopbackPair(benchmark::State& state)
{
    RunRawLoopbackPair(state, std::vector<char>(size_t(state.range(0)) * kBatch, 0x5a));
}

} // namespace

BENCHMARK(BM_TcpConnection)->Arg(1024)->Arg(65536)->UseRealTime();
BENCHMARK(BM_Port443ThroughConnectProxy)->Arg(1024)->Arg(65536)->UseRealTime();
BENCHMARK(BM_HttpTunnelFast)
    ->ArgNames({"piece", "type"})
    ->ArgsProduct({{1024, 32768, 65536},
                   {RemoteSession::SessionType_KeepAliveConnection, RemoteSession::SessionType_RoutingSession}})
    ->UseRealTime();
BENCHMARK(BM_HttpTunnelFastPaired)
    ->ArgNames({"piece", "type"})
    ->ArgsProduct({{32768}, {RemoteSession::SessionType_KeepAliveConnection, RemoteSession::SessionType_RoutingSession}})
    ->UseRealTime();
BENCHMARK(BM_RawLoopbackPair)->Arg(1024)->Arg(32768)->Arg(65536)->UseRealTime();

BENCHMARK_MAIN();
