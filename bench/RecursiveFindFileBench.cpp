// The recursive file search over a tree of 100 000 files (100 folders of 10 subfolders of 100
// files), beside std::filesystem::recursive_directory_iterator with symlink_status over the same
// tree: the least a walk that tells links from folders costs. The paired row times both in
// alternating batches and gives ours_over_yardstick (above 1 is faster; its ours_bytes_per_second
// counts files).
#include "data/RecursiveFindFile.h"

#include "core/CEvent.h"
#include "support/TreeWalkBenches.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace {

using BenchTree = rdbench::BenchFileTree;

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

const bool kRegistered = rdbench::RegisterTreeWalkBenches("BM_RecursiveFindFile", &Ours, "the walk missed files");

} // namespace

BENCHMARK_MAIN();
