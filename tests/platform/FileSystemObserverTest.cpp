#include "platform/FileSystemObserver.h"

#include "platform/MonotonicClock.h"
#include "support/Eventually.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

namespace filesystemobservertest {
namespace {

namespace fs = std::filesystem;
using rdplatform::FileSystemObserver;

class Recorder : public rdplatform::FileSystemObserverDelegate {
public:
    void FileSystemObserverDidObserveChangeInFile(FileSystemObserver&, const std::string& name, const fs::path& folder) override
    {
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back(folder / name);
        if (dropOnChange)
            dropOnChange.reset();
    }
    void FileSystemObserverDidTimeout(FileSystemObserver&) override { ++timeouts; }
    std::vector<fs::path> Seen()
    {
        std::lock_guard<std::mutex> guard(lock);
        return seen;
    }

    std::mutex lock;
    std::vector<fs::path> seen;
    std::atomic<int> timeouts{0};
    std::shared_ptr<FileSystemObserver> dropOnChange;
};

void Touch(const fs::path& path)
{
    std::ofstream{path};
}

TEST(FileSystemObserverTest, TheMarkerIsSeenWhereItAppearsWithinTheDepth)
{
    rdtest::ScratchFolder scratch;
    const fs::path top = scratch.Path();
    fs::create_directories(top / "a/b/c/d/e");
    fs::create_directories(top / ".hidden");
    fs::create_directory_symlink(top / "a/b", top / "link");
    const auto recorder = std::make_shared<Recorder>();
    const auto observer = FileSystemObserver::WithFileToLookFor(".marker");
    observer->SetDelegate(recorder);
    observer->StartObservingAtPath(top);

    // Other names, a folder too deep, a hidden folder and a link's way to a folder are not seen.
    Touch(top / "a/other");
    Touch(top / "a/b/c/d/e/.marker");
    Touch(top / ".hidden/.marker");
    // A folder made after the start is watched too.
    fs::create_directory(top / "a/new");
    // Made again until seen: the folder's watch begins once the thread has heard of the folder.
    ASSERT_TRUE(rdtest::Eventually([&] {
        fs::remove(top / "a/new/.marker");
        Touch(top / "a/new/.marker");
        return !recorder->Seen().empty();
    }));
    Touch(top / "a/b/c/d/.marker");
    ASSERT_TRUE(rdtest::Eventually([&] {
        const std::vector<fs::path> seen = recorder->Seen();
        return std::find(seen.begin(), seen.end(), top / "a/b/c/d/.marker") != seen.end();
    }));
    const std::vector<fs::path> seen = recorder->Seen();
    EXPECT_EQ(seen.front(), top / "a/new/.marker");
    for (const fs::path& path : seen)
        EXPECT_TRUE(path == top / "a/new/.marker" || path == top / "a/b/c/d/.marker") << path;
    EXPECT_EQ(recorder->timeouts.load(), 0);
}

TEST(FileSystemObserverTest, NothingSeenWithinTheLimitIsATimeOut)
{
    rdplatform::ScopedManualClock clock;
    rdtest::ScratchFolder scratch;
    const auto recorder = std::make_shared<Recorder>();
    const auto observer = FileSystemObserver::WithFileToLookFor(".marker");
    observer->SetDelegate(recorder);
    observer->StartObservingAtPath(scratch.Path());
    clock.Advance(FileSystemObserver::kTimeoutMilliseconds - 1);
    Touch(scratch.Path() / "other");
    clock.Advance(1);
    EXPECT_TRUE(rdtest::Eventually([&] { return recorder->timeouts == 1; }));
    EXPECT_TRUE(recorder->Seen().empty());
}

TEST(FileSystemObserverTest, TheDelegateMayReleaseTheObserverInItsCallback)
{
    rdtest::ScratchFolder scratch;
    const auto recorder = std::make_shared<Recorder>();
    std::weak_ptr<FileSystemObserver> watched;
    {
        auto observer = FileSystemObserver::WithFileToLookFor(".marker");
        watched = observer;
        observer->SetDelegate(recorder);
        observer->StartObservingAtPath(scratch.Path());
        recorder->dropOnChange = std::move(observer);
    }
    Touch(scratch.Path() / ".marker");
    EXPECT_TRUE(rdtest::Eventually([&] { return watched.expired(); }));
    EXPECT_EQ(recorder->Seen().size(), 1U);
}

} // namespace
} // namespace filesystemobservertest
