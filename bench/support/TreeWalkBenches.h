// The rows of a walk over the shared tree of 100 000 files beside the yardstick walk: ours, the
// yardstick's, and the paired row that times both in alternating batches and gives
// ours_over_yardstick (above 1 is faster; its ours_bytes_per_second counts files).
#pragma once

#include "support/BenchFileTree.h"
#include "support/PairedBatches.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace rdbench {

// Registers the three rows; `ours` walks the tree and returns the files it found.
inline bool RegisterTreeWalkBenches(const std::string& oursName, int64_t (*ours)(const BenchFileTree&),
                                    const std::string& missed)
{
    constexpr int64_t kFiles = BenchFileTree::kFiles;
    const auto check = [missed](benchmark::State& state, int64_t files) {
        if (files != kFiles)
            state.SkipWithError(missed.c_str());
    };
    const auto walk = [check](int64_t (*run)(const BenchFileTree&)) {
        return [check, run](benchmark::State& state) {
            const BenchFileTree& tree = BenchFileTree::Shared();
            for (auto _ : state)
                check(state, run(tree));
            state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
        };
    };
    const auto yardstick = [](const BenchFileTree& tree) { return tree.YardstickWalk(); };
    benchmark::RegisterBenchmark(oursName.c_str(), walk(ours))
        ->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
    benchmark::RegisterBenchmark("BM_RecursiveDirectoryIterator", walk(+yardstick))
        ->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
    benchmark::RegisterBenchmark("BM_PairedWithRecursiveDirectoryIterator", [check, ours](benchmark::State& state) {
        const BenchFileTree& tree = BenchFileTree::Shared();
        int64_t files = kFiles;
        RunPairedBatches(
            state, 1, kFiles, [&] { files = std::min(files, ours(tree)); },
            [&] { files = std::min(files, tree.YardstickWalk()); });
        check(state, files);
    })->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
    return true;
}

} // namespace rdbench
