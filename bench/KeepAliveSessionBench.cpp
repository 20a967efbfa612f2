// The keep-alive send queue: 32 KiB entries enqueued, handed to the remote session in 1 MiB
// batches and trimmed once written and acknowledged, through a session whose carrier completes
// every batch at once (without acknowledgements, as towards a router). Beside it the yardstick:
// the same entries copied into a std::deque and popped from its front.
#include "../tests/support/FakeRemoteSession.h"
#include "core/CCommand.h"
#include "ipc/CStrand.h"
#include "transport/AsioLibError.h"
#include "transport/Carrier.h"
#include "transport/KeepAliveSession.h"
#include "transport/RemoteSession.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using rdasiolib::RemoteSession;
using rdhelper::CCommand;

constexpr uint32_t kEntryBytes = 32768;

// Completes each batch the moment it is handed over and counts the entries.
class InstantCarrier : public rdtest::StubStreamCarrier<rdasiolib::Carrier> {
public:
    explicit InstantCarrier(const std::shared_ptr<RemoteSession>& session) : StubStreamCarrier(session, session->GetStrand()) {}

    CarrierType GetType() const override { return Type_Tcp; }
    bool CanReconnect() override { return false; }
    rdhelper::CarrierType GetCarrierKind() const override { return rdhelper::CarrierType::Router; }

    void WaitFor(uint64_t entries)
    {
        std::unique_lock held(m_Lock);
        m_Changed.wait(held, [&] { return m_Done >= entries; });
    }

protected:
    bool QueueCommand(const CCommand&, Handler, Handler, bool) override
    {
        ++m_Open;
        return true;
    }
    void SetQueuedHandlers(Handler completion, Handler ackHandler) override
    {
        const uint64_t batch = std::exchange(m_Open, 0);
        completion({});
        ackHandler(rdasiolib::error::make_error_code(rdasiolib::error::ack_handler_needs_v2));
        std::lock_guard held(m_Lock);
        m_Done += batch;
        m_Changed.notify_all();
    }
    bool IsSendQueueEmpty() const override { return m_Open == 0; }

private:
    uint64_t m_Open = 0;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    uint64_t m_Done = 0;
};

class AlwaysReady : public rdasiolib::KeepAliveSession {
public:
    bool IsChannelReady() const override { return true; }
};

std::vector<CCommand> Round(int64_t entries)
{
    const std::vector<uint8_t> bytes(kEntryBytes, 0x5A);
    return std::vector<CCommand>(std::size_t(entries), CCommand(rdhelper::CMD_ROUTERCMD, bytes.data(), kEntryBytes));
}

void RunOnStrand(rdhelper::CStrand& strand)
{
    std::promise<void> done;
    strand.Post([&done] { done.set_value(); });
    done.get_future().wait();
}

void BM_KeepAliveQueue(benchmark::State& state)
{
    const int64_t entries = state.range(0);
    rdasiolib::RemoteSessionHandlerFactories factories;
    factories.processCommandHandler = [](RemoteSession& made) { return std::make_unique<rdtest::FakeCommandHandler>(made); };
    factories.carrierProducerContainer = [](RemoteSession&) { return nullptr; };
    auto session = std::make_shared<RemoteSession>(RemoteSession::Dir_Outgoing, factories);
    auto carrier = std::make_shared<InstantCarrier>(session);
    session->AddCarrier(carrier);
    auto keepAlive = std::make_shared<AlwaysReady>();
    keepAlive->GetStrand().Post([keepAlive, session] { keepAlive->SetRemoteSession(session); });

    uint64_t sent = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<CCommand> round = Round(entries);
        state.ResumeTiming();
        keepAlive->SendCommands(std::move(round), true);
        sent += uint64_t(entries);
        carrier->WaitFor(sent);
        // The trim of the last completion runs before this.
        RunOnStrand(keepAlive->GetStrand());
    }
    rdasiolib::KeepAliveSession::QueueFigures left;
    keepAlive->GetStrand().Post([&] { left = keepAlive->GetQueueFigures(); });
    RunOnStrand(keepAlive->GetStrand());
    state.counters["left_in_queue"] = double(left.entries);
    state.SetBytesProcessed(int64_t(state.iterations()) * entries * kEntryBytes);
    state.SetItemsProcessed(int64_t(state.iterations()) * entries);
    keepAlive->GetStrand().Post([keepAlive] { keepAlive->ResetRemoteSession(); });
    RunOnStrand(keepAlive->GetStrand());
    session->EndAllCarriers(true);
    RunOnStrand(session->GetStrand());
}

void BM_DequeMemcpyYardstick(benchmark::State& state)
{
    const int64_t entries = state.range(0);
    const std::vector<uint8_t> source(kEntryBytes, 0x5A);
    std::deque<std::vector<uint8_t>> queue;
    for (auto _ : state) {
        for (int64_t i = 0; i < entries; ++i)
            queue.emplace_back(source.begin(), source.end());
        benchmark::ClobberMemory();
        while (!queue.empty())
            queue.pop_front();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * entries * kEntryBytes);
    state.SetItemsProcessed(int64_t(state.iterations()) * entries);
}

} // namespace

// 2 MiB (two windows) and 16 MiB a round.
BENCHMARK(BM_KeepAliveQueue)->Arg(64)->Arg(512)->UseRealTime();
BENCHMARK(BM_DequeMemcpyYardstick)->Arg(64)->Arg(512);

BENCHMARK_MAIN();
