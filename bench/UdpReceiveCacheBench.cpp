// The receive side of a PLC connection after its loss control: a million numbered data-stream
// packets of one stream through the connection's receive cache manager, with every deliverable
// command taken out after each packet, as the loss control does. Once in order, once with one
// packet in a hundred arriving up to 8 places late (it waits in the cache, the ones it passed are
// stored until it comes), and once in order while 1000 other streams wait with a stored packet
// each (finding the next cache to deliver must not look at them). The yardstick, run in the same
// rounds, is a std::map that takes each packet in and out again (insert and erase of the same
// count). main prints both and the ratio.
#include "core/CCommandType.h"
#include "core/CLogging.h"
#include "support/RoundRates.h"
#include "transport/CReceiveCacheManager.h"
#include "transport/CUDPReceiveCache.h"
#include "core/CCommand.h"
#include "transport/IUdpCmdBuffer.h"
#include "transport/UdpCmdBufferPlc.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kPackets = 1000000;
constexpr uint32_t kStream = 3;

constexpr uint32_t kWaitingStreams = 1000;

// A sequenced PLC datagram whose content is a 64-byte data-stream command: the data-stream header
// (flags at 0, sequence at 4, stream at 8 of the payload) and a few bytes of data.
std::shared_ptr<rdasiolib::IUdpCmdBuffer> MakePacket(uint32_t sequence, uint32_t stream = kStream)
{
    constexpr std::size_t kPayload = 64 - 5;
    uint8_t payload[kPayload] = {};
    std::memcpy(payload + 4, &sequence, 4);
    std::memcpy(payload + 8, &stream, 4);
    rdhelper::CCommand command(rdhelper::CMD_DATA_STREAM, payload, kPayload);
    command.SetMarks(0);
    auto packet = std::make_shared<rdasiolib::UdpCmdBufferPlc>(command);
    packet->AddDeliveryFlags(rdasiolib::IUdpCmdBuffer::kSequenced);
    return packet;
}

using Packets = std::vector<std::shared_ptr<rdasiolib::IUdpCmdBuffer>>;

// Sequences 1 to kPackets; with `reordered`, one in a hundred moved up to 8 places later.
const Packets& Arrivals(bool reordered)
{
    static const auto make = [](bool late) {
        Packets packets;
        packets.reserve(kPackets);
        for (uint32_t sequence = 1; sequence <= kPackets; ++sequence)
            packets.push_back(MakePacket(sequence));
        if (late) {
            std::mt19937 random(11);
            for (std::size_t i = 1; i + 9 < packets.size(); i += 100) {
                const std::size_t to = i + 1 + random() % 8;
                std::rotate(packets.begin() + long(i), packets.begin() + long(i) + 1, packets.begin() + long(to) + 1);
            }
        }
        return packets;
    };
    static const Packets inOrder = make(false);
    static const Packets late = make(true);
    return reordered ? late : inOrder;
}

void RunCaches(benchmark::State& state, bool reordered, uint32_t waitingStreams = 0)
{
    const Packets& packets = Arrivals(reordered);
    for (auto _ : state) {
        auto manager = std::make_shared<rdasiolib::CReceiveCacheManager>();
        // Each waits for its packet 1, which never comes.
        for (uint32_t stream = 1; stream <= waitingStreams; ++stream)
            manager->DeliverOrCache(MakePacket(2, kStream + stream), false);
        int delivered = 0;
        bool first = true;
        for (const auto& packet : packets) {
            delivered += manager->DeliverOrCache(packet, first) != nullptr;
            first = false;
            while (const auto cache = manager->GetDeliverableCache())
                delivered += cache->DeliverNext() != nullptr;
        }
        if (delivered != kPackets)
            state.SkipWithError("not every packet was delivered");
        benchmark::DoNotOptimize(delivered);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPackets);
}

void BM_InOrder(benchmark::State& state)
{
    RunCaches(state, false);
}

void BM_Reordered(benchmark::State& state)
{
    RunCaches(state, true);
}

void BM_ManyWaiting(benchmark::State& state)
{
    RunCaches(state, false, kWaitingStreams);
}

void BM_StdMap(benchmark::State& state)
{
    const Packets& packets = Arrivals(false);
    for (auto _ : state) {
        std::map<uint32_t, std::shared_ptr<rdasiolib::IUdpCmdBuffer>> held;
        uint32_t sequence = 0;
        for (const auto& packet : packets)
            held.emplace(++sequence, packet);
        for (uint32_t n = 1; n <= sequence; ++n)
            held.erase(n);
        benchmark::DoNotOptimize(held);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPackets);
}

} // namespace

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    benchmark::Initialize(&argc, argv);
    Arrivals(false);
    Arrivals(true);
    rdbench::RegisterRounds({{"in order", BM_InOrder},
                             {"1% late", BM_Reordered},
                             {"in order, 1000 streams waiting", BM_ManyWaiting},
                             {"std::map", BM_StdMap}},
                            [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
                                run.Unit(benchmark::kMillisecond)->Iterations(3);
                            });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double yardstick = reporter.Median("std::map");
    for (const char* name : {"in order", "1% late", "in order, 1000 streams waiting"})
        std::printf("receive caches, %s (medians of %d rounds): ours %.0f packets/s, std::map insert+erase %.0f "
                    "packets/s, ratio %.2f (target >= 0.5)\n",
                    name, rdbench::kRounds, reporter.Median(name), yardstick,
                    rdbench::Ratio(reporter.Median(name), yardstick));
    benchmark::Shutdown();
    return 0;
}
