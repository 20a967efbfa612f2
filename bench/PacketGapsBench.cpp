// Two costs of the PLC loss bookkeeping, each beside a std::map doing the same count of the
// comparable operation, in the same rounds:
// - CPacketGaps with 1000 gaps: 1000 single missing numbers recorded (every other number), all
//   reported as due, then each removed as its packet comes; the yardstick inserts, finds and
//   erases 1000 keys.
// - A resend request over the whole serial half of the numbers against a full send cache (2049
//   packets of 20 bytes, more than its 40960 bytes): the walk visits only what is held; the
//   yardstick is one std::map::find per held packet.
// main prints both pairs and their ratios.
#include "core/CLogging.h"
#include "support/RoundRates.h"
#include "transport/CPacketGaps.h"
#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "transport/IUdpCmdBuffer.h"
#include "transport/UdpCmdBufferPlc.h"
#include "transport/UdpSendCache.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kGaps = 1000;
constexpr uint32_t kCached = 2049;

class ClockedGaps : public rdasiolib::CPacketGaps {
public:
    uint64_t now = 0;

protected:
    uint64_t GetCurrentTime() const override { return now; }
};

// A sequenced PLC datagram of 20 content bytes under the number.
std::shared_ptr<rdasiolib::IUdpCmdBuffer> MakePacket(uint32_t number)
{
    const uint8_t payload[20 - rdhelper::CCommand::V1HeaderSize] = {};
    rdhelper::CCommand command(rdhelper::CMD_DATA_STREAM, payload, sizeof(payload));
    command.SetMarks(0);
    auto packet = std::make_shared<rdasiolib::UdpCmdBufferPlc>(command);
    packet->AddDeliveryFlags(rdasiolib::IUdpCmdBuffer::kSequenced);
    packet->SetPacketNumber({number, false});
    return packet;
}

void BM_Gaps(benchmark::State& state)
{
    for (auto _ : state) {
        ClockedGaps gaps;
        for (uint32_t i = 0; i < kGaps; ++i)
            gaps.AddGaps({2 * i, false}, {2 * i, false});
        gaps.now += 1000;
        benchmark::DoNotOptimize(gaps.GapRangesToReport());
        for (uint32_t i = 0; i < kGaps; ++i)
            benchmark::DoNotOptimize(gaps.RemoveGap(2 * i));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kGaps);
}

void BM_GapsStdMap(benchmark::State& state)
{
    for (auto _ : state) {
        std::map<uint32_t, uint32_t> gaps;
        for (uint32_t i = 0; i < kGaps; ++i)
            gaps.emplace(2 * i, 0);
        for (uint32_t i = 0; i < kGaps; ++i)
            benchmark::DoNotOptimize(gaps.find(2 * i));
        for (uint32_t i = 0; i < kGaps; ++i)
            gaps.erase(2 * i);
        benchmark::DoNotOptimize(gaps);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kGaps);
}

const std::vector<std::shared_ptr<rdasiolib::IUdpCmdBuffer>>& CachedPackets()
{
    static const auto packets = [] {
        std::vector<std::shared_ptr<rdasiolib::IUdpCmdBuffer>> made;
        for (uint32_t i = 0; i < kCached; ++i)
            made.push_back(MakePacket(4294967000u + i));
        return made;
    }();
    return packets;
}

void BM_Resend(benchmark::State& state)
{
    rdasiolib::UdpSendCache cache(rdasiolib::UdpSendCache::kFlowControlCapacity);
    for (const auto& packet : CachedPackets())
        cache.Add(packet);
    if (!cache.IsFull())
        state.SkipWithError("the cache is not full");
    for (auto _ : state) {
        const auto resent = cache.GetRange(4294967000u, 4294967000u + 0x7FFFFFFEu);
        if (resent.size() != kCached)
            state.SkipWithError("not every cached packet was found");
        benchmark::DoNotOptimize(resent);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCached);
}

void BM_ResendStdMap(benchmark::State& state)
{
    std::map<uint32_t, std::shared_ptr<rdasiolib::IUdpCmdBuffer>> cache;
    for (const auto& packet : CachedPackets())
        cache.emplace(packet->GetPacketNumber().number, packet);
    for (auto _ : state) {
        std::vector<std::shared_ptr<rdasiolib::IUdpCmdBuffer>> found;
        for (uint32_t i = 0; i < kCached; ++i)
            found.push_back(cache.find(4294967000u + i)->second);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCached);
}

} // namespace

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    benchmark::Initialize(&argc, argv);
    CachedPackets();
    rdbench::RegisterRounds({{"gaps", BM_Gaps},
                             {"gaps std::map", BM_GapsStdMap},
                             {"resend", BM_Resend},
                             {"resend std::map", BM_ResendStdMap}},
                            [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
                                run.Unit(benchmark::kMicrosecond);
                            });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto print = [&](const char* what, const char* ours, const char* yardstick, const char* yardstickName) {
        std::printf("%s (medians of %d rounds): ours %.0f per second, %s %.0f per second, ratio %.2f\n", what,
                    rdbench::kRounds, reporter.Median(ours), yardstickName, reporter.Median(yardstick),
                    rdbench::Ratio(reporter.Median(ours), reporter.Median(yardstick)));
    };
    print("CPacketGaps, 1000 gaps recorded, reported and removed (target >= 0.5)", "gaps", "gaps std::map",
          "std::map insert+find+erase");
    print("resend request over a full send cache (target >= 0.5)", "resend", "resend std::map", "std::map::find");
    benchmark::Shutdown();
    return 0;
}
