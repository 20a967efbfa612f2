// The legacy receiver's reorder path: a million numbered, encrypted data packets of which one in
// ten arrives a few places early (always inside the reorder window), through a session record's
// receiver to its accumulator, which rebuilds the one command each packet carries (the first
// packet also carries the greeting). The yardstick is a bare std::map that holds early packets and
// gaps the same way, decrypts the in-order payloads with the same cipher and reads each command
// out of its bytes. main prints ours, the yardstick and their ratio.
#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CLogging.h"
#include "crypto/CAESEncryption.h"
#include "network/LegacyDataAccumulator.h"
#include "support/LegacyTraffic.h"
#include "support/RoundRates.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace {

constexpr int32_t kPackets = 1000000;
constexpr uint32_t kPayload = 48;
// CMD_DATA4 with the plain send class: each payload holds whole commands.
constexpr uint32_t kHeader = 12;
constexpr uint8_t kPlainClass = 128;
constexpr uint32_t kGreeting = rdnetwork::LegacyDataAccumulator::kGreetingSize;
constexpr uint8_t kCommandType = 100;

// One command of `size` bytes: type, one parameter, its id, length and bytes.
void WriteCommand(uint8_t* at, uint32_t size, int32_t id)
{
    const uint32_t length = size - 7;
    at[0] = kCommandType;
    at[1] = 1;
    at[2] = 1;
    std::memcpy(at + 3, &length, 4);
    for (uint32_t i = 0; i < length; ++i)
        at[7 + i] = uint8_t(id + i);
}
// A moved packet arrives at most this many places early.
constexpr int kMaxShift = 8;

const std::vector<uint8_t>& KeyMaterial()
{
    static const std::vector<uint8_t> key(rdhelper::CAESEncryption::KeyMaterialSize, 0x3C);
    return key;
}

// Packets 1 to kPackets as the partner sends them: encrypted in id order, then one in ten swapped
// with a later one a few places ahead, each packet moved at most once.
const std::vector<rdhelper::CCommand>& Arrivals()
{
    static const std::vector<rdhelper::CCommand> arrivals = [] {
        rdhelper::CAESEncryption partner;
        partner.SetKey(KeyMaterial().data(), uint32_t(KeyMaterial().size()));
        std::vector<rdhelper::CCommand> packets;
        packets.reserve(kPackets);
        for (int32_t id = 1; id <= kPackets; ++id) {
            rdhelper::CCommand command;
            uint8_t* data = command.AssignUninitialised(rdhelper::CMD_DATA4, kHeader + kPayload);
            std::memcpy(data, &id, 4);
            std::memset(data + 4, 0, 4);
            const uint8_t flags[4] = {1, kPlainClass, 0, 0};
            std::memcpy(data + 8, flags, 4);
            uint8_t* payload = data + kHeader;
            if (id == 1) {
                std::memset(payload, 'G', kGreeting);
                WriteCommand(payload + kGreeting, kPayload - kGreeting, id);
            } else {
                WriteCommand(payload, kPayload, id);
            }
            partner.Crypt(payload, kPayload, 0);
            packets.push_back(std::move(command));
        }
        std::mt19937 random(7);
        std::vector<bool> moved(packets.size());
        for (size_t i = 0; i + kMaxShift < packets.size(); ++i) {
            if (moved[i] || random() % 20 != 0)
                continue;
            const size_t j = i + 1 + random() % kMaxShift;
            if (moved[j])
                continue;
            std::swap(packets[i], packets[j]);
            moved[i] = moved[j] = true;
        }
        return packets;
    }();
    return arrivals;
}

int32_t IdOf(const rdhelper::CCommand& command)
{
    int32_t id;
    std::memcpy(&id, command.GetData(), 4);
    return id;
}

void BM_Ours(benchmark::State& state)
{
    const rdbench::Received expected{kPackets, uint64_t(kPackets) * kPayload, kPackets};
    rdbench::ReceiveEachIteration(state, Arrivals(), KeyMaterial(), kCommandType, kPlainClass, expected);
    state.SetItemsProcessed(int64_t(state.iterations()) * kPackets);
}

// The same holding, gap filling, in-order decryption and reading of the commands on a bare std::map.
void BM_StdMap(benchmark::State& state)
{
    const auto& arrivals = Arrivals();
    for (auto _ : state) {
        state.PauseTiming();
        rdhelper::CAESEncryption key;
        key.SetKey2(KeyMaterial().data(), uint32_t(KeyMaterial().size()));
        std::map<int32_t, std::optional<std::vector<uint8_t>>> held;
        std::vector<uint8_t> scratch;
        int64_t last = 0;
        uint64_t bytes = 0;
        uint64_t requests = 0;
        int64_t commands = 0;
        bool greeted = false;
        const auto deliver = [&](const uint8_t* data, uint32_t length) {
            scratch.assign(data, data + length);
            key.Crypt2(scratch.data(), length, 0);
            bytes += length;
            const uint32_t skip = greeted ? 0 : kGreeting;
            greeted = true;
            rdhelper::BCommand command;
            commands += command.TryDeserialize(scratch.data() + skip, int32_t(length - skip)) > 0;
        };
        state.ResumeTiming();

        for (const rdhelper::CCommand& packet : arrivals) {
            const int32_t id = IdOf(packet);
            const uint8_t* payload = packet.GetData() + kHeader;
            const uint32_t length = packet.GetLength() - kHeader;
            if (id == last + 1) {
                deliver(payload, length);
                last = id;
                while (!held.empty()) {
                    auto front = held.begin();
                    if (front->second && front->first == last + 1) {
                        deliver(front->second->data(), uint32_t(front->second->size()));
                        last = front->first;
                    } else if (front->first > last) {
                        break;
                    }
                    held.erase(front);
                }
            } else if (id > last && id < last + 20) {
                const int64_t from = std::max<int64_t>(held.empty() ? 0 : held.rbegin()->first, last);
                for (int64_t missing = from + 1; missing < id; ++missing)
                    held.emplace(int32_t(missing), std::nullopt);
                requests += from < id - 1;
                auto& slot = held[id];
                if (!slot)
                    slot.emplace(payload, payload + length);
            }
        }

        state.PauseTiming();
        if (last != kPackets || bytes != uint64_t(kPackets) * kPayload || commands != kPackets)
            state.SkipWithError("not every packet was delivered");
        benchmark::DoNotOptimize(requests);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPackets);
}

} // namespace

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    benchmark::Initialize(&argc, argv);
    Arrivals();
    rdbench::RegisterRounds({{"ours", BM_Ours}, {"std::map", BM_StdMap}},
                            [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
                                run.Unit(benchmark::kMillisecond)->Iterations(3);
                            });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.Median("ours");
    const double yardstick = reporter.Median("std::map");
    std::printf("reorder path (medians of %d rounds): ours %.0f packets/s, std::map %.0f packets/s, ratio %.2f "
                "(target >= 0.5)\n",
                rdbench::kRounds, ours, yardstick, rdbench::Ratio(ours, yardstick));
    benchmark::Shutdown();
    return 0;
}
