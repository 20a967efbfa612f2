// The recursive file search over a tree of 100 000 files (100 folders of 10 subfolders of 100
// files), beside std::filesystem::recursive_directory_iterator with symlink_status over the same
// tree: the least a walk that tells links from folders costs. The paired row times both in
// alternating batches and gives ours_over_yardstick (above 1 is faster; its ours_bytes_per_second
// counts files).
#include "data/RecursiveFindFile.h"

#include "core/CEvent.h"
#include "support/BenchFileTree.h"
#include "support/PairedBatches.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace {

using BenchTree = rdbench::BenchFileTree;
constexpr int64_t kFiles = BenchTree::kFiles;

const BenchTree& Tree() { return BenchTree::Shared(); }

int64_t Ours(const BenchTree& tree)
{
    rddatatransceiver::CRecursiveFindFile search(L"Bench");
    rdhelper::CEvent finished(false);
    int64_t files = 0;
    uint64_t bytes = 0;
    search.m_SignalFileFound.connect([&](auto&, const std::string&, const uint64_t& size, bool&) {
        ++files;
        bytes += size;
    });
    search.m_SignalFinished.connect([&](auto&, int32_t) { finished.Set(rdhelper::CEvent::Signalled, true); });
    search.Start(tree.folder.string(), {"tree"}, rddatatransceiver::CRecursiveFindFile::kFlagsFoldersFirst);
    finished.Wait(rdhelper::CEvent::NoTimeout);
    benchmark::DoNotOptimize(bytes);
    return files;
}

int64_t Yardstick(const BenchTree& tree) { return tree.YardstickWalk(); }

void Check(benchmark::State& state, int64_t files)
{
    if (files != kFiles)
        state.SkipWithError("the walk missed files");
}

void BM_RecursiveFindFile(benchmark::State& state)
{
    const BenchTree& tree = Tree();
    for (auto _ : state)
        Check(state, Ours(tree));
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}
BENCHMARK(BM_RecursiveFindFile)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_RecursiveDirectoryIterator(benchmark::State& state)
{
    const BenchTree& tree = Tree();
    for (auto _ : state)
        Check(state, Yardstick(tree));
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}
BENCHMARK(BM_RecursiveDirectoryIterator)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_PairedWithRecursiveDirectoryIterator(benchmark::State& state)
{
    const BenchTree& tree = Tree();
    int64_t files = kFiles;
    rdbench::RunPairedBatches(
        state, 1, kFiles, [&] { files = std::min(files, Ours(tree)); },
        [&] { files = std::min(files, Yardstick(tree)); });
    Check(state, files);
}
BENCHMARK(BM_PairedWithRecursiveDirectoryIterator)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
