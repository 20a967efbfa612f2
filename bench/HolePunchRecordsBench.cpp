// The hole-punch records on the hot path of an attempt: a connectivity flow (156 bytes) and a
// punch (80 bytes) written field by field into their wire bytes, and taken from a received
// payload with the fields the dispatch looks at, each beside a memcpy of the record's size. main
// prints the medians, the ratios and whether each is within the 5x target.
#include "transport/UdpFlowMessage.h"
#include "transport/UdpPingPacket.h"

#include "support/RoundRates.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using rdasiolib::UdpFlowMessage;
using rdasiolib::UdpPingPacket;

constexpr double kTarget = 5.0;

constexpr uint16_t kPorts[] = {40000, 40001, 40002};

UdpFlowMessage MakeFlow()
{
    UdpFlowMessage flow(UdpFlowMessage::UDPFLOW_PUNCHINIT);
    flow.SetWord(0x11223344);
    flow.SetAddressText("198.18.0.10");
    flow.SetPorts(kPorts);
    flow.SetLocalAddresses("10.1.0.2,192.168.5.5");
    flow.SetValue(40000);
    flow.SetByteA(1);
    flow.SetByteB(2);
    return flow;
}

UdpPingPacket MakePunch()
{
    UdpPingPacket punch(UdpPingPacket::kPunch);
    punch.SetSenderId(123456789);
    punch.SetConnectionIdentifier(42);
    punch.SetAddressText("198.18.0.20");
    punch.SetFirstPort(40123);
    return punch;
}

// The record is its wire bytes: encoding ends with the last field written.
void BM_FlowEncode(benchmark::State& state)
{
    for (auto _ : state) {
        UdpFlowMessage flow = MakeFlow();
        benchmark::DoNotOptimize(flow);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_FlowDecode(benchmark::State& state)
{
    const UdpFlowMessage source = MakeFlow();
    for (auto _ : state) {
        const auto flow = UdpFlowMessage::FromPayload(source.Bytes().data(), UdpFlowMessage::kSize);
        uint32_t sum = flow->GetKind() + flow->GetWord() + flow->GetFirstPort() + flow->GetValue() + flow->GetByteA() +
                       flow->GetByteB();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_PunchEncode(benchmark::State& state)
{
    for (auto _ : state) {
        UdpPingPacket punch = MakePunch();
        benchmark::DoNotOptimize(punch);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_PunchDecode(benchmark::State& state)
{
    const UdpPingPacket source = MakePunch();
    for (auto _ : state) {
        const auto punch = UdpPingPacket::FromPayload(source.Bytes().data(), UdpPingPacket::kSize);
        uint32_t sum = punch->GetKind() + punch->GetSenderId() + punch->GetConnectionIdentifier() +
                       punch->GetFirstPort() + punch->GetConnectivityFlags();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

template <std::size_t Size>
void BM_Memcpy(benchmark::State& state)
{
    std::vector<uint8_t> source(Size, 0x5A);
    std::vector<uint8_t> target(Size);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), Size);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    rdbench::RegisterRounds({{"memcpy-156", BM_Memcpy<156>},
                             {"flow-encode", BM_FlowEncode},
                             {"flow-decode", BM_FlowDecode},
                             {"memcpy-80", BM_Memcpy<80>},
                             {"punch-encode", BM_PunchEncode},
                             {"punch-decode", BM_PunchDecode}},
                            [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
                                run.Unit(benchmark::kNanosecond)->MinTime(0.1);
                            });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("Hole-punch records beside memcpy of their size (medians of %d rounds; ns per record; target %.0fx)\n",
                rdbench::kRounds, kTarget);
    const auto ns = [&](const char* name) { return rdbench::NanosecondsPer(reporter.Median(name)); };
    for (const auto& [name, yardstick] : {std::pair{"flow-encode", "memcpy-156"}, std::pair{"flow-decode", "memcpy-156"},
                                          std::pair{"punch-encode", "memcpy-80"}, std::pair{"punch-decode", "memcpy-80"}}) {
        const double ratio = rdbench::Ratio(ns(name), ns(yardstick));
        std::printf("  %-13s %7.1f ns beside %-10s %6.1f ns; ratio %5.2f: %s\n", name, ns(name), yardstick, ns(yardstick),
                    ratio, ratio > 0 && ratio <= kTarget ? "met" : "missed");
    }
    benchmark::Shutdown();
    return 0;
}
