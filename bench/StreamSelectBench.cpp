// The stream manager's choice of the next sending stream with 1, 8 and 64 own streams of mixed
// types and priorities in the send set, beside a plain linear scan over the same records that takes
// each stream's lock and weighs priority against the time of last send the same way. Then the
// booking of one packet against a rate limit whose window holds 3 seconds of packets, one a
// millisecond, beside the same records kept in a bare deque.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "network/CDataStreamOut.h"
#include "network/CStreamManager.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/StreamEntry.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {

class BenchManager : public rdnetwork::CStreamManager {
public:
    using CStreamManager::CStreamManager;
    uint32_t GetOutgoingPacket(uint32_t, uint32_t, GetOutgoingPacketResult&) override { return 0; }
    void PostIncomingStreamCommand(const rdhelper::CCommand&, bool) override {}
    void SendCommand(rdhelper::CCommand&) override {}
    void SendData() override {}
    bool UsesFirstCarrier() override { return true; }
};

struct Scheduling {
    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<rdnetwork::RDSessionInformation> session;
    std::unique_ptr<BenchManager> manager;
    std::vector<std::shared_ptr<rdnetwork::CDataStreamOut>> streams;
    uint32_t now = 0;

    explicit Scheduling(int64_t count)
    {
        rdhelper::CLogging::Instance().SetLogLevel(1000);
        session = registry.CreateSession(0);
        manager = std::make_unique<BenchManager>(*session);
        manager->SetClockForTesting([this] { return now; });
        const uint8_t priorities[] = {64, 128, 192};
        const auto base = std::chrono::system_clock::now();
        for (int64_t i = 0; i < count; ++i) {
            auto stream = std::make_shared<rdnetwork::CDataStreamOut>(1);
            stream->streamId = uint32_t(i + 1);
            stream->type = uint32_t(1 + i % 8);
            stream->priority = priorities[i % 3];
            rdhelper::BCommand command(100, rdhelper::BCommand::ClassSession);
            stream->Queue.push_back(rdnetwork::MakeStreamEntry(command));
            manager->MarkStreamPending(stream);
            stream->LastSend = base + std::chrono::milliseconds((i * 37) % 100);
            streams.push_back(stream);
        }
    }
};

void BM_SelectStreamToSend(benchmark::State& state)
{
    Scheduling scheduling(state.range(0));
    uint32_t wait = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(scheduling.manager->SelectStreamToSend(wait));
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_SelectStreamToSend)->Arg(1)->Arg(8)->Arg(64);

// The yardstick: the same records in a vector, each weighed under its lock.
void BM_LinearScan(benchmark::State& state)
{
    Scheduling scheduling(state.range(0));
    for (auto _ : state) {
        rdnetwork::CDataStreamOut* chosen = nullptr;
        std::chrono::system_clock::time_point chosenWeight;
        for (const auto& stream : scheduling.streams) {
            std::lock_guard lock(*stream->mutex);
            if (stream->Queue.empty() || !stream->LastSend)
                continue;
            const auto weight = *stream->LastSend - std::chrono::milliseconds(2 * stream->priority);
            if (!chosen || weight < chosenWeight) {
                chosen = stream.get();
                chosenWeight = weight;
            }
        }
        benchmark::DoNotOptimize(chosen);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_LinearScan)->Arg(1)->Arg(8)->Arg(64);

constexpr uint16_t kPacketBytes = 2036;

// A Screen limit that every packet matches and none reaches: each booking drops the oldest
// record and appends its own.
void BM_AccountLimitedSend(benchmark::State& state)
{
    Scheduling scheduling(0);
    scheduling.manager->SetStreamLimits(L"4:1000000000");
    for (uint32_t ms = 0; ms < 3000; ++ms, ++scheduling.now)
        scheduling.manager->AccountLimitedSend(rdhelper::BCommand::StreamType_Screen, kPacketBytes);
    for (auto _ : state) {
        scheduling.manager->AccountLimitedSend(rdhelper::BCommand::StreamType_Screen, kPacketBytes);
        ++scheduling.now;
    }
    if (scheduling.manager->GetBlockedUntil(rdhelper::BCommand::StreamType_Screen) != 0)
        state.SkipWithError("the limit was reached");
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_AccountLimitedSend);

// A type that no limit names: only the block is cleared.
void BM_AccountUnlimitedSend(benchmark::State& state)
{
    Scheduling scheduling(0);
    scheduling.manager->SetStreamLimits(L"4:1000000000");
    for (auto _ : state)
        scheduling.manager->AccountLimitedSend(rdhelper::BCommand::StreamType_Misc, kPacketBytes);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_AccountUnlimitedSend);

// The yardstick: the same window in a bare deque, with the same division.
void BM_DequeWindow(benchmark::State& state)
{
    std::deque<std::pair<uint32_t, uint16_t>> window;
    uint64_t bytes = 0;
    uint32_t now = 0;
    for (; now < 3000; ++now) {
        window.emplace_back(now, kPacketBytes);
        bytes += kPacketBytes;
    }
    for (auto _ : state) {
        while (!window.empty() && now - window.front().first >= 3000) {
            bytes -= window.front().second;
            window.pop_front();
        }
        benchmark::DoNotOptimize((bytes + kPacketBytes) * 1000 / 1000000000);
        window.emplace_back(now, kPacketBytes);
        bytes += kPacketBytes;
        ++now;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_DequeWindow);

} // namespace

BENCHMARK_MAIN();
