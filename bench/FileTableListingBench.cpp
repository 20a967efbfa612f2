// A local listing of one folder of 100 000 files into the file transfer window's table: a lister
// thread reads each entry's name and status and hands it to the controller one at a time, as the
// window client does, and the main thread adds the rows in batches and sorts them by name (the
// table keeps 100 000 rows: ".." and the first 99 999 entries). The
// yardstick is std::filesystem::directory_iterator with a stat of each entry and nothing else.
// The paired row gives ours_over_yardstick (above 1 is faster) and max_main_block_ms: the longest
// a timer tick posted every millisecond waited for the main thread during our listings.
#include "session/CFileManager.h"
#include "support/PairedBatches.h"
#include "ui/files/FiletransferController.h"
#include "ui/files/FileTransferClientMediating.h"
#include "ui/kit/CMainThreadCall.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int64_t kFiles = 100000;

// One folder of 100 000 small files beside the program, removed at exit.
struct FlatFolder {
    FlatFolder()
    {
        std::string pattern = (fs::read_symlink("/proc/self/exe").parent_path() / "rd-bench-flat-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
        for (int64_t i = 0; i < kFiles; ++i) {
            const int fd = ::open((folder / ("file" + std::to_string(i) + ".dat")).c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, "data", 1 + i % 4) < 0)
                std::abort();
            ::close(fd);
        }
    }
    ~FlatFolder()
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    fs::path folder;
};

const FlatFolder& Folder()
{
    static FlatFolder folder;
    return folder;
}

class NoMediator : public rdgui::FileTransferClientMediating {
public:
    void Close() override {}
    void NavigateToLocalPath(const std::wstring&) override {}
    void NavigateToRemotePath(const std::wstring&) override {}
    void DeleteRemoteFiles(const Paths&) override {}
    void UploadFiles(const Paths&) override {}
    void DownloadFiles(const Paths&) override {}
    void CreateRemoteDirectory(const std::wstring&) override {}
    std::wstring CurrentLocalDirectory() override { return {}; }
    std::wstring CurrentRemoteDirectory() override { return {}; }
    bool DeleteLocalFiles(const Paths&) override { return false; }
    bool CreateLocalDirectory(const std::wstring&) override { return false; }
    bool IsFileDirectory(const std::wstring&) override { return false; }
    void SendClientStatusMessage(const std::wstring&, const std::vector<std::wstring>&) override {}
    void SendClientErrorMessage(const std::wstring&, const std::vector<std::wstring>&) override {}
};

// The longest wait of a tick for the main thread, over all our listings.
std::atomic<int64_t> g_maxBlockMicroseconds{0};

// One listing on a lister thread into a fresh controller, while the main thread runs its loop and
// a ticker posts a tick every millisecond; returns the rows the table got.
int64_t Ours(const fs::path& folder)
{
    auto loop = std::make_shared<rdgui::MainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    auto controller = std::make_shared<rdgui::FiletransferController>(std::make_shared<NoMediator>());
    std::atomic<bool> listing{true};
    std::thread ticker([&] {
        while (listing) {
            const auto posted = Clock::now();
            loop->Post([posted] {
                const int64_t waited =
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - posted).count();
                int64_t seen = g_maxBlockMicroseconds;
                while (waited > seen && !g_maxBlockMicroseconds.compare_exchange_weak(seen, waited)) {
                }
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The listing's end sets the path field: then the table is complete.
    const std::wstring done = folder.wstring();
    std::function<void()> check = [&] {
        if (controller->PathValue(rdgui::FileTableSide::Local) == done)
            loop->Quit();
        else
            loop->Post(check);
    };
    std::thread lister([&] {
        controller->LocalFindStart();
        for (const fs::directory_entry& item : fs::directory_iterator(folder)) {
            const rdclientbase::WIN32_FIND_DATAW data = rdclientbase::CFileManager::Get_WIN32_FIND_DATA(item.path());
            rdgui::FileTableEntry entry;
            entry.name = rdclientbase::CFileManager::GetFindDataName(data);
            entry.type = rdgui::FileTableEntry::kTypeFile;
            entry.size = rdclientbase::CFileManager::GetFindDataSize(data);
            entry.modificationDate = rdclientbase::CFileManager::FileTimeToUnixTime(
                int64_t(uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime));
            entry.icon = {rdgui::FileIcon::OfFile, item.path().string()};
            controller->FoundLocalFileItem(entry);
        }
        controller->LocalFindEnd(folder.string());
        loop->Post(check);
    });
    loop->Run();
    lister.join();
    listing = false;
    ticker.join();
    const int64_t rows = int64_t(controller->Table(rdgui::FileTableSide::Local).RowCount());
    controller.reset();
    rdgui::CMainThreadCall::SetLoop(nullptr);
    return rows;
}

int64_t Yardstick(const fs::path& folder)
{
    int64_t files = 0;
    struct stat status {};
    for (const fs::directory_entry& item : fs::directory_iterator(folder))
        if (::stat(item.path().c_str(), &status) == 0 && S_ISREG(status.st_mode))
            ++files;
    return files;
}

void BM_ListingIntoTheTable(benchmark::State& state)
{
    for (auto _ : state)
        if (Ours(Folder().folder) != int64_t(rdgui::FileTableModel::kMaxRows))
            state.SkipWithError("the table missed rows");
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}
BENCHMARK(BM_ListingIntoTheTable)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_DirectoryIteratorAndStat(benchmark::State& state)
{
    for (auto _ : state)
        if (Yardstick(Folder().folder) != kFiles)
            state.SkipWithError("the walk missed files");
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}
BENCHMARK(BM_DirectoryIteratorAndStat)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_PairedWithDirectoryIteratorAndStat(benchmark::State& state)
{
    g_maxBlockMicroseconds = 0;
    bool complete = true;
    rdbench::RunPairedBatches(
        state, 1, kFiles, [&] { complete = complete && Ours(Folder().folder) == int64_t(rdgui::FileTableModel::kMaxRows); },
        [&] { benchmark::DoNotOptimize(Yardstick(Folder().folder)); });
    if (!complete)
        state.SkipWithError("the table missed rows");
    state.counters["max_main_block_ms"] = double(g_maxBlockMicroseconds) / 1000.0;
}
BENCHMARK(BM_PairedWithDirectoryIteratorAndStat)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
