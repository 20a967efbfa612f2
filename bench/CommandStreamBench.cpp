// Payload bytes per second of a numbered command stream between two remote sessions over loopback
// TCP, each with its TCP carrier: batches of commands one way, every batch acknowledged by the
// partner's short reply, whose header carries the acknowledgement number, so that the send cache
// stays small. Beside it, in the same run, a raw loopback socket pair moving the same payload bytes
// in pieces of the same size: what the kernel alone costs.
#include "core/CCommand.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "ipc/TcpSocketHolder.h"
#include "transport/CTcpConnection.h"
#include "transport/IProcessCommandHandler.h"
#include "transport/RemoteSession.h"
#include "transport/TcpCarrier.h"
#include "support/LoopbackSockets.h"

#include <boost/asio/ip/tcp.hpp>
#include <benchmark/benchmark.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace rdasiolib;
using rdbench::ByteCount;
using rdhelper::CCommand;

namespace {

constexpr int kBatch = 32;
constexpr uint16_t kData = 90;
constexpr uint16_t kBatchEnd = 91;
constexpr uint16_t kReply = 92;

// Counts the payload bytes that arrive and answers the end of every batch.
class StreamHandler : public IProcessCommandHandler {
public:
    StreamHandler(RemoteSession& session, ByteCount& received) : IProcessCommandHandler(session), m_Received(received) {}
    void ProcessRoutedData(const CCommand& command, CarrierType) override
    {
        m_Received.Add(command.GetLength());
        if (command.GetType() == kBatchEnd)
            GetRemoteSession().SendCmd(CCommand(kReply), {}, {}, RemoteSession::kActiveCarrierSelector);
    }

private:
    ByteCount& m_Received;
};

struct Side {
    ByteCount received;
    std::shared_ptr<RemoteSession> session;
    std::shared_ptr<TcpCarrier> carrier;
    std::shared_ptr<CTcpConnection> connection;

    explicit Side(RemoteSession::Direction direction)
    {
        RemoteSessionHandlerFactories factories;
        factories.processCommandHandler = [this](RemoteSession& made) {
            return std::make_unique<StreamHandler>(made, received);
        };
        factories.carrierProducerContainer = [](RemoteSession&) { return nullptr; };
        session = std::make_shared<RemoteSession>(direction, factories);
        session->setSessionType(RemoteSession::SessionType_RoutingSession);
        session->AddPartnerFlags(RemoteSession::kPartnerFlagCommandsV2);
        carrier = std::make_shared<TcpCarrier>(session, session->GetStrand());
        session->AddCarrier(carrier);
        connection = std::make_shared<CTcpConnection>(IConnection::PortIndex5938, IConnection::Tcp);
        connection->setRemoteSession(carrier);
        carrier->AddConnection(connection, session->GetReadBufferSize());
    }
    void End()
    {
        connection->Close(false);
        session->EndAllCarriers(true);
        std::promise<void> done;
        session->GetStrand().Post([&done] { done.set_value(); });
        done.get_future().wait();
    }
};

// The client's outgoing session connected to the server's incoming one.
struct StreamPair {
    Side client{RemoteSession::Dir_Outgoing};
    Side server{RemoteSession::Dir_Incoming};

    StreamPair()
    {
        boost::asio::ip::tcp::acceptor acceptor(
            *rdhelper::CIOService::GetIOService(),
            boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        std::promise<ConnectResult> connected;
        client.connection->Connect("127.0.0.1", acceptor.local_endpoint().port(), std::nullopt,
                                   [&connected](ConnectResult result) { connected.set_value(result); },
                                   IConnection::ConnectTimeoutSeconds);
        acceptor.accept(server.connection->GetSocket().socket);
        server.connection->HandleAccept();
        if (connected.get_future().get() != ConnectResult_Connected)
            throw std::runtime_error("connect");
        client.connection->StartReading();
    }
    ~StreamPair()
    {
        client.End();
        server.End();
    }
};

void BM_CommandStream(benchmark::State& state)
{
    const std::vector<uint8_t> payload(std::size_t(state.range(0)), 0x5a);
    std::vector<CCommand> batch;
    for (int i = 0; i < kBatch; ++i)
        batch.emplace_back(i + 1 == kBatch ? kBatchEnd : kData, payload.data(), uint32_t(payload.size()));
    StreamPair pair;
    ByteCount acknowledged;
    std::atomic<int> failed{0};
    const RemoteSession::Handler onAck = [&](const boost::system::error_code& error) {
        if (error)
            ++failed;
        acknowledged.Add(1);
    };
    uint64_t batches = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            pair.client.session->SendCmd(batch[std::size_t(i)], {}, i + 1 == kBatch ? onAck : RemoteSession::Handler{},
                                         RemoteSession::kActiveCarrierSelector);
        acknowledged.WaitFor(++batches);
    }
    if (failed != 0)
        state.SkipWithError("a batch was not acknowledged");
    state.SetBytesProcessed(int64_t(batches * kBatch * payload.size()));
}

void BM_RawLoopbackPair(benchmark::State& state)
{
    rdbench::RunRawLoopbackPieces(state, std::size_t(state.range(0)), kBatch);
}

} // namespace

BENCHMARK(BM_CommandStream)->Arg(4096)->Arg(32768)->UseRealTime();
BENCHMARK(BM_RawLoopbackPair)->Arg(4096)->Arg(32768)->UseRealTime();

BENCHMARK_MAIN();
