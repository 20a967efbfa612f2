// The cost of the camera's quality-of-service bookkeeping per acknowledgement, with 1, 10 and 100
// receivers: each round sends a frame and has every receiver acknowledge it, at two reports per
// 100 frames, so that the estimate's renewals are in the cost. The yardstick keeps the same facts
// in a std::map: a frame's send time in a ring, and per receiver its last frame and time. main
// prints ours, the yardstick and their ratio per receiver count.
#include "core/CLogging.h"
#include "core/ParticipantIdentifier.h"
#include "media/CAudioVideoQoS.h"

#include "support/RoundRates.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

namespace {

using rdhelper::ParticipantIdentifier;

const int kReceiverCounts[] = {1, 10, 100};
constexpr uint32_t kReportsPer100 = 2;

std::vector<ParticipantIdentifier> Receivers(int count)
{
    std::vector<ParticipantIdentifier> receivers;
    for (int i = 0; i < count; ++i)
        receivers.emplace_back(uint32_t(1000 + i), 7);
    return receivers;
}

uint64_t NowMicroseconds()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

void BM_Ours(benchmark::State& state)
{
    rdmultimedia::CAudioVideoQoS qos;
    qos.ResetReceivers();
    const auto receivers = Receivers(int(state.range(0)));
    uint32_t frame = 0, bandwidth = 0, frameSize = 0;
    for (auto _ : state) {
        // Sizes alternate, so that renewals find large frames beyond the quick ones.
        qos.ReportFrameSent(frame, NowMicroseconds(), frame % 2 ? 9000 : 600);
        for (const ParticipantIdentifier& receiver : receivers)
            benchmark::DoNotOptimize(
                qos.ReportAcknowledgement({}, receiver, frame, kReportsPer100, bandwidth, frameSize));
        ++frame;
    }
    benchmark::DoNotOptimize(bandwidth);
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Yardstick(benchmark::State& state)
{
    struct Sent {
        uint32_t frame;
        uint64_t time;
        uint32_t size;
    };
    struct Record {
        uint32_t lastFrame = 0;
        uint64_t lastTime = 0;
        uint64_t roundTrip = 0;
    };
    std::array<Sent, 100> sent{};
    std::map<ParticipantIdentifier, Record> records;
    const auto receivers = Receivers(int(state.range(0)));
    uint32_t frame = 0;
    for (auto _ : state) {
        sent[frame % 100] = {frame, NowMicroseconds(), frame % 2 ? 9000u : 600u};
        for (const ParticipantIdentifier& receiver : receivers) {
            Record& record = records[receiver];
            const uint64_t now = NowMicroseconds();
            record.lastFrame = frame;
            record.lastTime = now;
            record.roundTrip = now - sent[frame % 100].time;
            benchmark::DoNotOptimize(record);
        }
        ++frame;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

} // namespace

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    benchmark::Initialize(&argc, argv);
    const auto medians = rdbench::RunBesideYardstickByCount(
        {std::begin(kReceiverCounts), std::end(kReceiverCounts)}, "std::map", BM_Ours, BM_Yardstick,
        [](benchmark::internal::Benchmark& run) { run.MinTime(0.2); });
    std::printf("A QoS acknowledgement beside a std::map update (medians of %d rounds, ns per acknowledgement)\n",
                rdbench::kRounds);
    for (const rdbench::CountedMedians& at : medians)
        std::printf("  %3d receivers: ours %.1f ns, std::map %.1f ns; ratio ours/std::map %.2f\n", at.count,
                    rdbench::NanosecondsPer(at.ours), rdbench::NanosecondsPer(at.yardstick),
                    rdbench::Ratio(at.yardstick, at.ours));
    benchmark::Shutdown();
    return 0;
}
