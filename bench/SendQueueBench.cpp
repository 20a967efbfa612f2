// The stream carriers' send path: queueing a batch of commands (each payload scrambled and copied
// once) and framing it into one buffer, beside one memcpy of the batch's bytes ("of_memcpy"; the
// "grown" counter must stay 0, as the buffer's capacity is computed beforehand); and releasing
// acknowledged commands from a 10,000-entry send cache, beside popping a std::deque as long.
#include "core/CCommand.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "transport/CmdStreamBuffer.h"
#include "transport/ICmdBuffer.h"
#include "transport/RemoteSession.h"
#include "transport/TcpCarrierBase.h"

#include "support/MemcpyYardstick.h"
#include "support/PairedBatches.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <vector>

namespace {

using rdasiolib::Carrier;
using rdasiolib::RemoteSession;
using rdhelper::CCommand;

// Supplies only what the carrier needs from a session. Received commands and carrier removals are
// ignored and no sibling carrier is ever returned, so the send path is all that does work. The
// strand lives here because the carrier is constructed with it and the benchmarks wait on it.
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
        // A buffer reserved at exactly its final size ends with capacity equal to size, so spare
        // capacity is taken as a sign that it grew while being filled. The counter goes up once
        // per such frame, not per byte.
        const rdasiolib::CmdStreamBuffer& stream = buffer->GetConstStreamBuffer();
        if (stream.Capacity() != stream.Size())
            ++grown;
        MoveSendQueueToCurrentSendQueue();
        // The completion is stored instead of called, so Frame() returns with the write still open
        // and CompleteWrite() can finish it outside the measured time. There is one slot: each
        // Frame() needs its CompleteWrite() before the next, or the earlier completion is lost.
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
        // The marker is posted after the completion has been invoked, so it runs behind what the
        // completion put on the strand. Waiting for it keeps the benchmark thread from queueing
        // into the carrier while that work is still running. It also keeps the promise, captured
        // by reference, alive until it is set.
        std::promise<void> done;
        m_Completion({});
        strand.Post([&done] { done.set_value(); });
        done.get_future().wait();
    }
    // Acknowledges up to the last number sent, so a single call covers a whole batch however many
    // commands it held.
    void AckAll() { HandleAckNumber(GetSendState().LastCmdSent, 0, 0); }

    uint64_t grown = 0;

protected:
    void OnEndCarrier() override {}

private:
    Handler m_Completion;
};

// The session is declared before the carrier because the carrier's initializer uses it. Both exist
// by the time the constructor body sets the partner flag, and nothing has been queued yet, so the
// whole run uses one command format.
struct Fixture {
    explicit Fixture(bool v2)
    {
        if (v2)
            session->AddPartnerFlags(RemoteSession::kPartnerFlagCommandsV2);
    }
    std::shared_ptr<Session> session = std::make_shared<Session>();
    std::shared_ptr<BenchCarrier> carrier = std::make_shared<BenchCarrier>(session);
};

// The first argument is the payload size in bytes, the second the number of commands per batch.
// One fixture serves all iterations, so each must leave the carrier ready for the next.
void SendCompleteQueue(benchmark::State& state, bool v2)
{
    const auto payload = std::size_t(state.range(0));
    const auto count = std::size_t(state.range(1));
    const std::vector<uint8_t> bytes(payload, 0x5a);
    const CCommand command(200, bytes.data(), uint32_t(payload));
    Fixture fixture(v2);
    // Kept beside the benchmark's own timer because ReportOfMemcpy needs the elapsed time as a
    // value.
    std::chrono::steady_clock::duration measured{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < count; ++i)
            fixture.carrier->Queue(command);
        fixture.carrier->Frame();
        measured += std::chrono::steady_clock::now() - start;
        // Finishing the write and acknowledging are needed before the next batch but are not part
        // of the cost of queueing and framing, so they run with the timer paused.
        state.PauseTiming();
        fixture.carrier->CompleteWrite(fixture.session->strand);
        if (v2)
            fixture.carrier->AckAll();
        state.ResumeTiming();
    }
    // Framed bytes per batch, headers included: 32 commands of 1024 bytes make 32768 payload bytes
    // plus 32 headers. The memcpy comparison uses the same number.
    const std::size_t round = (payload + (v2 ? CCommand::V2HeaderSize : CCommand::V1HeaderSize)) * count;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(round));
    state.counters["grown"] = double(fixture.carrier->grown);
    rdbench::ReportOfMemcpy(state, round, measured);
}

// Queueing and framing a batch and one memcpy of its bytes in alternating batches (see
// PairedBatches.h); the write's completion and the acknowledgement are outside both times.
void BM_SendCompleteQueueV2Paired(benchmark::State& state)
{
    const auto payload = std::size_t(state.range(0));
    const auto count = std::size_t(state.range(1));
    const std::vector<uint8_t> bytes(payload, 0x5a);
    const CCommand command(200, bytes.data(), uint32_t(payload));
    Fixture fixture(true);
    const std::size_t round = (payload + CCommand::V2HeaderSize) * count;
    rdbench::MemcpyRound copy(round);
    rdbench::RunPairedBatches(
        state, 4, int64_t(round),
        [&] {
            for (std::size_t i = 0; i < count; ++i)
                fixture.carrier->Queue(command);
            fixture.carrier->Frame();
        },
        [&] { copy.Run(); },
        [&] {
            // The write is completed first and the commands acknowledged after it, so the next
            // batch starts with no write open and without the previous batch's commands awaiting
            // acknowledgement.
            fixture.carrier->CompleteWrite(fixture.session->strand);
            fixture.carrier->AckAll();
        });
    state.counters["grown"] = double(fixture.carrier->grown);
}

void BM_SendCompleteQueueV2(benchmark::State& state) { SendCompleteQueue(state, true); }
void BM_SendCompleteQueueV1(benchmark::State& state) { SendCompleteQueue(state, false); }

constexpr int kCacheEntries = 10000;

// Measures only the release of the cache. An acknowledgement uses up the entries, so each
// iteration queues, frames and completes 10,000 new commands with the timer paused. The command
// has no payload, which keeps the freeing of large buffers out of the result.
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

// The baseline for the release: each entry is one shared allocation with an empty vector, so a pop
// costs the deque's step plus one deallocation. Entries are popped singly rather than cleared at
// once, and items are counted as in the acknowledgement benchmark, so the two per-item rates
// compare directly.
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

// Payload size, then commands per batch: the batches carry 512 bytes, 32 KiB and 256 KiB of
// payload, from header-dominated to copy-dominated.
BENCHMARK(BM_SendCompleteQueueV2)->Args({16, 32})->Args({1024, 32})->Args({32768, 8});
BENCHMARK(BM_SendCompleteQueueV1)->Args({16, 32})->Args({1024, 32})->Args({32768, 8});
BENCHMARK(BM_SendCompleteQueueV2Paired)->Args({1024, 32})->Args({32768, 8});
BENCHMARK(BM_HandleAckNumber);
BENCHMARK(BM_DequePops);

BENCHMARK_MAIN();
