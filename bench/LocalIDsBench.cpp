// The secure network front's test on every SendBCommand of whether the destination is one of this
// machine's own IDs: the router's list of the local OS sessions' IDs (1, 10 and 100, unsorted) with
// the own ID, sorted once, then searched by bisection for a destination elsewhere. The yardstick is
// std::sort of a copy of the same list plus std::binary_search. main prints ours, the yardstick and
// their ratio for each list length.
#include "core/CLogging.h"
#include "crypto/SecureNetworkImplementation.h"
#include "network/ISecureNetworkRouter.h"
#include "network/MachineSettings.h"
#include "network/SecureNetwork.h"
#include "settings/Settings.h"
#include "support/RoundRates.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kOwnID = 500000001;
constexpr uint32_t kElsewhere = 700000003;
constexpr int kLengths[] = {1, 10, 100};

std::vector<uint32_t> LocalIDs(int64_t count)
{
    std::vector<uint32_t> ids;
    std::mt19937 random(7);
    for (int64_t i = 0; i < count; ++i)
        ids.push_back(100000000 + random() % 800000000);
    return ids;
}

// Hands out a copy of its list, as the server connection builds one per call.
class ListRouter : public rdnetwork::ISecureNetworkRouter {
public:
    explicit ListRouter(std::vector<uint32_t> ids) : m_ids(std::move(ids)) {}
    void SendRouterCommand(uint32_t, uint32_t, const rdhelper::BCommand&, ResponseCallback) override {}
    void RequestRouterTime(TimeCallback) override {}
    std::vector<uint32_t> GetAdditionalIDs() override { return m_ids; }

private:
    const std::vector<uint32_t> m_ids;
};

void BM_Ours(benchmark::State& state)
{
    const auto settings = std::make_shared<rdnetwork::MachineSettings>();
    settings->SetProperty(rdhelper::Settings::kClientID, int32_t(kOwnID), false, rdhelper::ChangedByLogic);
    const auto secureState = rdencrypt::SecureNetwork::CreateState();
    const auto front = std::make_shared<rdnetwork::SecureNetwork>(
        settings, std::make_shared<ListRouter>(LocalIDs(state.range(0))), secureState);
    for (auto _ : state) {
        const std::vector<uint32_t> own = front->GetOwnIDs();
        benchmark::DoNotOptimize(std::binary_search(own.begin(), own.end(), kElsewhere));
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    secureState->implementation->Shutdown();
}

void BM_SortAndBisect(benchmark::State& state)
{
    const std::vector<uint32_t> listed = LocalIDs(state.range(0));
    for (auto _ : state) {
        std::vector<uint32_t> ids = listed;
        ids.push_back(kOwnID);
        std::sort(ids.begin(), ids.end());
        benchmark::DoNotOptimize(std::binary_search(ids.begin(), ids.end(), kElsewhere));
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

} // namespace

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    benchmark::Initialize(&argc, argv);
    std::vector<rdbench::RoundEntry> entries;
    for (int length : kLengths) {
        entries.push_back({"ours/" + std::to_string(length), BM_Ours});
        entries.push_back({"sort+bisect/" + std::to_string(length), BM_SortAndBisect});
    }
    rdbench::RegisterRounds(entries, [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry& entry) {
        run.Arg(std::stoi(entry.name.substr(entry.name.rfind('/') + 1)))->MinTime(0.2);
    });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int length : kLengths) {
        const double ours = reporter.Median("ours/" + std::to_string(length));
        const double yardstick = reporter.Median("sort+bisect/" + std::to_string(length));
        std::printf("own-ID test with %d local IDs (medians of %d rounds): ours %.0f tests/s, std::sort plus "
                    "binary_search %.0f tests/s, ratio %.2f (target >= 0.5)\n",
                    length, rdbench::kRounds, ours, yardstick, rdbench::Ratio(ours, yardstick));
    }
    benchmark::Shutdown();
    return 0;
}
