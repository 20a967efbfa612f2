// Bytes per second through a plain TCP connection of the transport over loopback, both ways: the
// connection sending batches of buffers to a raw socket that drains them, and a raw socket
// writing to the connection, which hands every chunk to its carrier. Beside them, in the same
// run, a raw loopback socket pair moving the same bytes: what the kernel alone costs. Each of our
// runs also times that pair for as many rounds right after itself and reports the ratio as
// "of_raw"; sending also against the pair writing the same pieces one by one without Nagle's
// algorithm ("of_raw_pieces"), and against the pair writing the same buffers on a thread of its
// own that the benchmark's thread hands them to, as our connection does ("of_raw_handover": the
// wake-up of another thread each round that the plain pair does not pay). Sending is measured
// for a keep-alive session, whose outgoing connection keeps Nagle's algorithm, and for a routing
// session, whose outgoing connection switches it off.
#include "transport/CTcpConnection.h"
#include "transport/Carrier.h"
#include "transport/CmdBufferImpl.h"
#include "transport/RemoteSession.h"
#include "support/CountingCarriers.h"
#include "support/LoopbackSockets.h"
#include "support/PairedBatches.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace rdasiolib;

namespace {

constexpr int kBatch = 32;

using namespace rdbench;





// A connected connection with its carrier and the raw peer socket.
struct Link {
    std::shared_ptr<CountingCarrier> carrier;
    std::shared_ptr<CTcpConnection> connection =
        std::make_shared<CTcpConnection>(IConnection::PortIndex5938, IConnection::Tcp);
    int peer = -1;

    // A read chunk of 0 keeps the connection's own until a carrier would take it.
    explicit Link(RemoteSession::RemoteSessionType type = RemoteSession::SessionType_KeepAliveConnection,
                  uint32_t readChunk = 0)
        : carrier(std::make_shared<CountingCarrier>(
              std::make_shared<CountingSession>(RemoteSession::Dir_Outgoing, type)))
    {
        if (readChunk != 0)
            connection->SetReadChunkSize(readChunk);
        carrier->session->carrier = carrier;
        connection->setRemoteSession(carrier);
        uint16_t port = 0;
        const int listener = Listener(port);
        std::promise<ConnectResult> result;
        connection->Connect("127.0.0.1", port, std::nullopt, [&](ConnectResult r) { result.set_value(r); },
                            IConnection::ConnectTimeoutSeconds);
        if (result.get_future().get() != ConnectResult_Connected)
            throw std::runtime_error("connect");
        peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        close(listener);
        connection->StartReading();
    }
    ~Link()
    {
        connection->Close(false);
        close(peer);
    }
};

void Send(benchmark::State& state, RemoteSession::RemoteSessionType type)
{
    const size_t size = size_t(state.range(0));
    std::chrono::steady_clock::duration measured{};
    uint64_t target = 0;
    {
        Link link(type);
        ByteCount drained;
        std::thread reader = Drain(link.peer, drained);
        const std::vector<uint8_t> chunk(size, 0x5a);
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            for (int i = 0; i < kBatch; ++i)
                link.connection->SendData(CmdBufferImpl::CopyOf(chunk.data(), chunk.size()), {});
            target += size * kBatch;
            drained.WaitFor(target);
        }
        measured = std::chrono::steady_clock::now() - start;
        shutdown(link.peer, SHUT_RDWR);
        reader.join();
    }
    state.SetBytesProcessed(int64_t(target));
    ReportOfRawPair(state, std::vector<char>(size * kBatch, 0x5a), measured);
    ReportOfRawPair(state, std::vector<char>(size * kBatch, 0x5a), measured, "of_raw_pieces", kBatch);
    ReportOfRawHandOver(state, std::vector<char>(size * kBatch, 0x5a), measured, "of_raw_handover", kBatch);
}

void BM_TcpConnectionSend(benchmark::State& state) { Send(state, RemoteSession::SessionType_KeepAliveConnection); }
void BM_TcpConnectionSendRouting(benchmark::State& state) { Send(state, RemoteSession::SessionType_RoutingSession); }

// Our connection's rounds and the raw pair's in alternating batches of 4 (see PairedBatches.h):
// the ratio this gives holds when the machine's load changes between separate runs. With
// HandOver the yardstick is the hand-over pair, which pays the writer thread's wake-up as ours does.
template <bool HandOver>
void SendPaired(benchmark::State& state, RemoteSession::RemoteSessionType type)
{
    const size_t size = size_t(state.range(0));
    Link link(type);
    ByteCount drained;
    std::thread reader = Drain(link.peer, drained);
    DrainedPair pair;
    HandOverPair handOver;
    const std::vector<uint8_t> chunk(size, 0x5a);
    const std::vector<char> round(size * kBatch, 0x5a);
    uint64_t ours = 0;
    uint64_t raw = 0;
    rdbench::RunPairedBatches(
        state, 4, int64_t(size * kBatch),
        [&] {
            for (int i = 0; i < kBatch; ++i)
                link.connection->SendData(CmdBufferImpl::CopyOf(chunk.data(), chunk.size()), {});
            ours += round.size();
            drained.WaitFor(ours);
        },
        [&] {
            if (HandOver) {
                handOver.Round(round, kBatch);
                return;
            }
            WriteAll(pair.writer, round);
            raw += round.size();
            pair.drained.WaitFor(raw);
        });
    shutdown(link.peer, SHUT_RDWR);
    reader.join();
}

void BM_TcpConnectionSendPaired(benchmark::State& state)
{
    SendPaired<false>(state, RemoteSession::SessionType_KeepAliveConnection);
}
void BM_TcpConnectionSendRoutingPaired(benchmark::State& state)
{
    SendPaired<false>(state, RemoteSession::SessionType_RoutingSession);
}
void BM_TcpConnectionSendRoutingPairedHandOver(benchmark::State& state)
{
    SendPaired<true>(state, RemoteSession::SessionType_RoutingSession);
}

// `chunk` 0 reads as much at a time as the session's carrier sets when it takes the connection;
// otherwise that many bytes at a time (8192 is what a connection reads before a carrier takes it).
void Receive(benchmark::State& state, uint32_t chunk)
{
    const std::vector<char> bytes(size_t(state.range(0)) * kBatch, 0x5a);
    std::chrono::steady_clock::duration measured{};
    uint64_t target = 0;
    {
        const auto type = RemoteSession::SessionType_KeepAliveConnection;
        Link link(type, chunk ? chunk : CountingSession(RemoteSession::Dir_Outgoing, type).GetReadBufferSize());
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            WriteAll(link.peer, bytes);
            target += bytes.size();
            link.carrier->received.WaitFor(target);
        }
        measured = std::chrono::steady_clock::now() - start;
    }
    state.SetBytesProcessed(int64_t(target));
    ReportOfRawPair(state, bytes, measured);
}

void BM_TcpConnectionReceive(benchmark::State& state) { Receive(state, 0); }
void BM_TcpConnectionReceive8K(benchmark::State& state) { Receive(state, 8192); }

void BM_RawLoopbackPair(benchmark::State& state)
{
    RunRawLoopbackPair(state, std::vector<char>(size_t(state.range(0)) * kBatch, 0x5a));
}

} // namespace

BENCHMARK(BM_TcpConnectionSend)->Arg(1024)->Arg(65536)->UseRealTime();
BENCHMARK(BM_TcpConnectionSendRouting)->Arg(1024)->Arg(65536)->UseRealTime();
BENCHMARK(BM_TcpConnectionSendPaired)->Arg(1024)->Arg(65536)->UseRealTime();
BENCHMARK(BM_TcpConnectionSendRoutingPaired)->Arg(1024)->Arg(65536)->UseRealTime();
BENCHMARK(BM_TcpConnectionSendRoutingPairedHandOver)->Arg(1024)->Arg(65536)->UseRealTime();
BENCHMARK(BM_TcpConnectionReceive)->Arg(1024)->Arg(65536)->UseRealTime();
BENCHMARK(BM_TcpConnectionReceive8K)->Arg(1024)->Arg(65536)->UseRealTime();
BENCHMARK(BM_RawLoopbackPair)->Arg(1024)->Arg(65536)->UseRealTime();

BENCHMARK_MAIN();
