// The asynchronous listing of a tree of 100 000 files (100 folders of 10 subfolders of 100 files)
// into records, beside std::filesystem::recursive_directory_iterator with symlink_status over the
// same tree: the least a walk that tells links from folders costs. The paired row times both in
// alternating batches and gives ours_over_yardstick (above 1 is faster; its ours_bytes_per_second
// counts files).
#include "data/AsyncTreeList.h"

#include "support/TreeWalkBenches.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>

namespace {

using BenchTree = rdbench::BenchFileTree;

struct Done {
    std::mutex lock;
    std::condition_variable ended;
    int64_t files = -1;
};

bool OnListing(void* userData, const rddatatransceiver::TreeListMessage* message)
{
    auto* done = static_cast<Done*>(userData);
    if (message->code == 1) {
        int64_t files = 0;
        for (const auto& record : message->group->Records())
            files += record.IsDirectory() ? 0 : 1;
        std::lock_guard<std::mutex> lock(done->lock);
        done->files = files;
        done->ended.notify_all();
    }
    return true;
}

int64_t Ours(const BenchTree& tree)
{
    Done done;
    rddatatransceiver::LegacyFileInfoGroup selection;
    selection.Add(rddatatransceiver::LegacyFileInfo((tree.folder / "tree").string()));
    rddatatransceiver::CAsyncTreeList list(&done, &OnListing);
    list.StartListing(1, selection);
    std::unique_lock<std::mutex> lock(done.lock);
    done.ended.wait(lock, [&] { return done.files >= 0; });
    return done.files;
}

const bool kRegistered = rdbench::RegisterTreeWalkBenches("BM_AsyncTreeList", &Ours, "the listing missed files");

} // namespace

BENCHMARK_MAIN();
