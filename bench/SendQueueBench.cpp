// The stream carriers' send path: framing a batch of queued commands into one buffer (beside a
// memcpy of the same bytes; the "grown" counter must stay 0, as the buffer's capacity is computed
// beforehand), and releasing acknowledged commands from a 10,000-entry send cache (beside popping
// a std::deque of the same length).
#include "core/CCommand.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "transport/CmdStreamBuffer.h"
#include "transport/ICmdBuffer.h"
#include "transport/RemoteSession.h"
#include "transport/TcpCarrierBase.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <vector>

namespace {

using rdasiolib::Carrier;
using rdasiolib::RemoteSession;
using rdhelper::CCommand;

struct Session : RemoteSession {
    rdhelper::CStrand strand{*rdhelper::CIOService::GetIOService()};
    Direction GetDirection() const override { return Dir_Incoming; }
    RemoteSessionType GetSessionType() const override { return SessionType_RoutingSession; }
    std::shared_ptr<Carrier> GetCarrierByIndex(uint32_t) const override { return nullptr; }
    uint64_t GetSessionKey() const override { return 1; }
    rdhelper::CStrand& GetStrand() override { return strand; }
    void ProcessCommand(const CCommand&, rdhelper::CarrierType) override {}
    void RemoveCarrier(rdhelper::CarrierType, const std::shared_ptr<rdasiolib::CarrierDeactivationState>&, bool) override {}
};

// An incoming HTTP carrier frames without a connection; every write completes at once. Driven
// from the benchmark thread alone, so it needs no strand.
class BenchCarrier : public rdasiolib::TcpCarrierBase {
public:
    explicit BenchCarrier(const std::shared_ptr<Session>& session) : TcpCarrierBase(session, session->strand) {}

    bool WriteCommandBuffer(const std::shared_ptr<rdasiolib::ICmdBuffer>& buffer, Handler completion) override
    {
        const rdasiolib::CmdStreamBuffer& stream = buffer->GetConstStreamBuffer();
        if (stream.Capacity() != stream.Size())
            ++grown;
        bytes += stream.Size();
        MoveSendQueueToCurrentSendQueue();
        m_Completion = std::move(completion);
        return true;
    }
    CarrierType GetType() const override { return Type_Http; }
    uint32_t GetTransportKind() const override { return 2; }
    void StartReading() override {}
    bool CanReconnect() override { return false; }
    rdhelper::CarrierType GetCarrierKind() const override { return rdhelper::CarrierType::Router; }

    void Queue(const CCommand& command) { QueueCommand(command, {}, {}, false); }
    // Frames everything queued into one buffer.
    void Frame() { TrySend(false); }
    // The write's completion runs on the strand; this waits for it.
    void CompleteWrite(rdhelper::CStrand& strand)
    {
        std::promise<void> done;
        m_Completion({});
        strand.Post([&done] { done.set_value(); });
        done.get_future().wait();
    }
    void AckAll() { HandleAckNumber(GetSendState().LastCmdSent, 0, 0); }

    uint64_t grown = 0;
    uint64_t bytes = 0;

protected:
    void OnEndCarrier() override {}

private:
    Handler m_Completion;
};

struct Fixture {
    explicit Fixture(bool v2)
    {
        if (v2)
            session->AddPartnerFlags(RemoteSession::kPartnerFlagCommandsV2);
    }
    std::shared_ptr<Session> session = std::make_shared<Session>();
    std::shared_ptr<BenchCarrier> carrier = std::make_shared<BenchCarrier>(session);
};

void SendCompleteQueue(benchmark::State& state, bool v2)
{
    const auto payload = std::size_t(state.range(0));
    const auto count = std::size_t(state.range(1));
    const std::vector<uint8_t> bytes(payload, 0x5a);
    const CCommand command(200, bytes.data(), uint32_t(payload));
    Fixture fixture(v2);
    for (auto _ : state) {
        for (std::size_t i = 0; i < count; ++i)
            fixture.carrier->Queue(command);
        fixture.carrier->Frame();
        state.PauseTiming();
        fixture.carrier->CompleteWrite(fixture.session->strand);
        if (v2)
            fixture.carrier->AckAll();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(fixture.carrier->bytes));
    state.counters["grown"] = double(fixture.carrier->grown);
}

void BM_SendCompleteQueueV2(benchmark::State& state) { SendCompleteQueue(state, true); }
void BM_SendCompleteQueueV1(benchmark::State& state) { SendCompleteQueue(state, false); }

// The yardstick: copying the same payloads once into a buffer made for them.
void BM_FramingMemcpy(benchmark::State& state)
{
    const auto payload = std::size_t(state.range(0));
    const auto count = std::size_t(state.range(1));
    const std::vector<uint8_t> bytes(payload, 0x5a);
    uint64_t total = 0;
    for (auto _ : state) {
        std::vector<uint8_t> buffer((payload + CCommand::V2HeaderSize) * count);
        for (std::size_t i = 0; i < count; ++i)
            std::memcpy(buffer.data() + i * (payload + CCommand::V2HeaderSize) + CCommand::V2HeaderSize, bytes.data(),
                        payload);
        benchmark::DoNotOptimize(buffer.data());
        total += buffer.size();
    }
    state.SetBytesProcessed(int64_t(total));
}

constexpr int kCacheEntries = 10000;

void BM_HandleAckNumber(benchmark::State& state)
{
    Fixture fixture(true);
    const CCommand command(200);
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kCacheEntries; ++i)
            fixture.carrier->Queue(command);
        fixture.carrier->Frame();
        fixture.carrier->CompleteWrite(fixture.session->strand);
        state.ResumeTiming();
        fixture.carrier->AckAll();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCacheEntries);
}

void BM_DequePops(benchmark::State& state)
{
    struct Entry {
        uint32_t number;
        std::vector<uint8_t> payload;
    };
    std::deque<std::shared_ptr<Entry>> cache;
    for (auto _ : state) {
        state.PauseTiming();
        for (uint32_t i = 0; i < kCacheEntries; ++i)
            cache.push_back(std::make_shared<Entry>(Entry{i, {}}));
        state.ResumeTiming();
        while (!cache.empty())
            cache.pop_front();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCacheEntries);
}

} // namespace

BENCHMARK(BM_SendCompleteQueueV2)->Args({16, 32})->Args({1024, 32})->Args({32768, 8});
BENCHMARK(BM_SendCompleteQueueV1)->Args({16, 32})->Args({1024, 32})->Args({32768, 8});
BENCHMARK(BM_FramingMemcpy)->Args({16, 32})->Args({1024, 32})->Args({32768, 8});
BENCHMARK(BM_HandleAckNumber);
BENCHMARK(BM_DequePops);

BENCHMARK_MAIN();
