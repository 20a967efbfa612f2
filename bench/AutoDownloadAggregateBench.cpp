// The send-file module's progress step over 10 000 offered files: one progress update of the
// running file and the aggregate the status is built from, beside a loop that sums the same
// sizes and bytes done from a plain array (the least such a sum costs). Target: within 3x.
#include "data/LegacyFileInfoGroup.h"
#include "remotesupport/CAutoDownloadManager.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t kFiles = 10000;
constexpr uint64_t kSize = 1 << 20;

rdremotesupport::CAutoDownloadManager& Manager()
{
    static rdremotesupport::CAutoDownloadManager* manager = [] {
        auto* made = new rdremotesupport::CAutoDownloadManager();
        rddatatransceiver::LegacyFileInfoGroup group;
        std::vector<uint32_t> ids;
        for (uint32_t id = 1; id <= kFiles; ++id) {
            group.Add(rddatatransceiver::LegacyFileInfo(id, "file" + std::to_string(id), std::string(), kSize, 0, {},
                                                        {}));
            ids.push_back(id);
        }
        made->AddRemoteFiles(group);
        made->ScheduleTransfers(ids);
        made->StartTransfer(1, rddatatransceiver::LegacyFileLoad(kSize));
        return made;
    }();
    return *manager;
}

void BM_AutoDownloadProgressAndAggregate(benchmark::State& state)
{
    auto& manager = Manager();
    for (auto _ : state) {
        manager.UpdateProgress(1, 1);
        const auto aggregate = manager.GetAggregateInfo();
        benchmark::DoNotOptimize(aggregate.GetPercent());
    }
}
BENCHMARK(BM_AutoDownloadProgressAndAggregate);

void BM_PlainSumOfSizes(benchmark::State& state)
{
    std::vector<uint64_t> sizes(kFiles, kSize), done(kFiles, 0);
    for (auto _ : state) {
        done[0] += 1;
        uint64_t total = 0, loaded = 0;
        for (uint32_t i = 0; i < kFiles; ++i) {
            total += sizes[i];
            loaded += done[i];
        }
        benchmark::DoNotOptimize(total);
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(BM_PlainSumOfSizes);

} // namespace

BENCHMARK_MAIN();
