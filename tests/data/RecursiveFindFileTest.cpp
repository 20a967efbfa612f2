#include "data/RecursiveFindFile.h"

#include "core/CEvent.h"
#include "core/CThread.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace recursivefindfiletest {
namespace {

namespace fs = std::filesystem;
using rddatatransceiver::CRecursiveFindFile;
using Events = std::vector<std::string>;

constexpr uint32_t kBefore = CRecursiveFindFile::kFlagsFoldersFirst;
constexpr uint32_t kAfter = CRecursiveFindFile::kFlagsFoldersLast;

// Bounded, so that a search that never gets there fails the test instead of hanging it.
bool Await(rdhelper::CEvent& event)
{
    return event.Wait(std::chrono::seconds(60)) == rdhelper::CEvent::Signalled;
}

void WriteFile(const fs::path& path, std::size_t size)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

// A search whose reports are kept as lines ("dir top", "file top/a 1", "error 0"), with paths
// relative to the scratch folder. Hooks let a test act inside a slot, on the search thread.
class Search {
public:
    explicit Search(const fs::path& root) : m_Root(root.string()), m_Search(L"TestSearch")
    {
        m_Search.m_SignalStarted.connect([this](CRecursiveFindFile&) {
            if (onStarted)
                onStarted();
            Add("started");
        });
        m_Search.m_SignalFileFound.connect(
            [this](CRecursiveFindFile&, const std::string& path, const uint64_t& size, bool& cancel) {
                Add("file " + Relative(path) + " " + std::to_string(size));
                if (onFile)
                    onFile(path, cancel);
            });
        m_Search.m_SignalDirectory.connect([this](CRecursiveFindFile&, const std::string& path, bool& cancel) {
            Add("dir " + Relative(path));
            if (onDirectory)
                onDirectory(path, cancel);
        });
        m_Search.m_SignalError.connect([this](CRecursiveFindFile&, int32_t& error) {
            Add("error " + std::to_string(error));
            if (onError)
                onError(error);
        });
        m_Search.m_SignalFinished.connect([this](CRecursiveFindFile&, int32_t result) {
            Add("finished " + std::to_string(result));
            m_Finished.Set(rdhelper::CEvent::Signalled, true);
        });
    }

    // Runs the search to its end; files of one folder come in the file system's order, so each
    // run of consecutive file reports is sorted.
    Events Run(const std::vector<std::string>& names, uint32_t flags)
    {
        Start(names, flags);
        if (!Await(m_Finished))
            return {"no finished report"};
        std::lock_guard<std::mutex> lock(m_Lock);
        for (auto run = m_Events.begin(); run != m_Events.end();) {
            auto end = std::find_if(run, m_Events.end(), [](const std::string& e) { return e.rfind("file ", 0); });
            std::sort(run, end);
            run = end == run ? end + 1 : end;
        }
        return m_Events;
    }
    void Start(const std::vector<std::string>& names, uint32_t flags) { m_Search.Start(m_Root, names, flags); }
    void WaitFinished() { ASSERT_TRUE(Await(m_Finished)); }
    Events Reports()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Events;
    }
    CRecursiveFindFile& Object() { return m_Search; }

    std::function<void()> onStarted;
    std::function<void(const std::string&, bool&)> onFile;
    std::function<void(const std::string&, bool&)> onDirectory;
    std::function<void(int32_t&)> onError;

private:
    void Add(std::string event)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Events.push_back(std::move(event));
    }
    std::string Relative(const std::string& path) const
    {
        return path.rfind(m_Root + "/", 0) == 0 ? path.substr(m_Root.size() + 1) : "OUTSIDE " + path;
    }

    const std::string m_Root;
    std::mutex m_Lock;
    Events m_Events;
    rdhelper::CEvent m_Finished{false};
    // Last, so that it is destroyed, and its thread joined, before the members its slots use.
    CRecursiveFindFile m_Search;
};

class RecursiveFindFile : public ::testing::Test {
protected:
    // top/{a 1 B, b 2 B, sub/{c 3 B}}
    void MakeSmallTree()
    {
        WriteFile(Root() / "top/a", 1);
        WriteFile(Root() / "top/b", 2);
        WriteFile(Root() / "top/sub/c", 3);
    }
    const fs::path& Root() const { return m_Scratch.Path(); }

    rdtest::ScratchFolder m_Scratch;
};

TEST_F(RecursiveFindFile, FlagsOrderFoldersAroundTheirContent)
{
    MakeSmallTree();
    const struct {
        uint32_t flags;
        Events events;
    } cases[] = {
        {kBefore,
         {"started", "dir top", "file top/a 1", "file top/b 2", "dir top/sub", "file top/sub/c 3", "finished 0"}},
        {kAfter,
         {"started", "file top/a 1", "file top/b 2", "file top/sub/c 3", "dir top/sub", "dir top", "finished 0"}},
        {CRecursiveFindFile::eDirAfterContent,
         {"started", "dir top", "file top/a 1", "file top/b 2", "dir top/sub", "file top/sub/c 3", "dir top/sub",
          "dir top", "finished 0"}},
        {CRecursiveFindFile::eNoDirBeforeContent,
         {"started", "file top/a 1", "file top/b 2", "file top/sub/c 3", "finished 0"}},
    };
    for (const auto& c : cases) {
        Search search(Root());
        EXPECT_EQ(search.Run({"top"}, c.flags), c.events) << "flags " << c.flags;
    }
}

TEST_F(RecursiveFindFile, TopLevelNamesEndAtTheFirstMissingOne)
{
    MakeSmallTree();
    WriteFile(Root() / "f", 4);
    WriteFile(Root() / "top/.hidden", 5);
    ::mkfifo((Root() / "pipe").c_str(), 0600);
    const struct {
        std::vector<std::string> names;
        Events events;
    } cases[] = {
        {{}, {"started", "finished 0"}},
        // Folders are searched after the names, even those named before the missing one.
        {{"top/sub", "f", "missing", "top/a"},
         {"started", "file f 4", "error 0", "dir top/sub", "file top/sub/c 3", "finished 0"}},
        {{"top/.hidden", "top/sub/"}, {"started", "file top/.hidden 5", "dir top/sub", "file top/sub/c 3", "finished 0"}},
        // A named pipe does not hold the search; no name leaves the root.
        {{"pipe"}, {"started", "file pipe 0", "finished 0"}},
        {{(Root() / "f").string()}, {"started", "error 0", "finished 0"}},
        {{"top/../f"}, {"started", "error 0", "finished 0"}},
        {{".."}, {"started", "error 0", "finished 0"}},
        {{"."}, {"started", "error 0", "finished 0"}},
        {{""}, {"started", "error 0", "finished 0"}},
        // A folder named twice is searched once.
        {{"top/sub", "top/sub"}, {"started", "dir top/sub", "file top/sub/c 3", "finished 0"}},
    };
    for (const auto& c : cases) {
        Search search(Root());
        EXPECT_EQ(search.Run(c.names, kBefore), c.events) << ::testing::PrintToString(c.names);
    }
}

TEST_F(RecursiveFindFile, LinksToFoldersAreReportedAndNeverEntered)
{
    WriteFile(Root() / "outside/keep", 6);
    WriteFile(Root() / "top/f", 5);
    fs::create_symlink("../outside/keep", Root() / "top/file-link");
    fs::create_symlink("missing", Root() / "top/broken-link");
    fs::create_symlink("..", Root() / "top/parent-link");
    fs::create_symlink(Root() / "outside", Root() / "top/folder-link");
    fs::create_symlink("outside", Root() / "outside-link");
    ::mkfifo((Root() / "top/pipe").c_str(), 0600);

    Search listing(Root());
    EXPECT_EQ(listing.Run({"top", "outside-link"}, kBefore),
              (Events{"started", "file outside-link 0", "dir top", "file top/f 5", "file top/file-link 6",
                      "file top/folder-link 0", "file top/parent-link 0", "finished 0"}));

    // A delete removes the links, never what lies behind them.
    Search deleting(Root());
    deleting.onFile = [](const std::string& path, bool&) { ::unlink(path.c_str()); };
    deleting.onDirectory = [](const std::string& path, bool&) { ::rmdir(path.c_str()); };
    deleting.Run({"top", "outside-link"}, kAfter);
    EXPECT_TRUE(fs::exists(Root() / "outside/keep"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Root() / "outside-link")));
    // The broken link and the pipe are not reported, so the folder cannot be emptied.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(Root() / "top"))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"broken-link", "pipe"}));
}

// Every level holds a descriptor while the walk is below it: past the depth bound a folder is
// reported as an error and not entered, and the walk goes on.
TEST_F(RecursiveFindFile, AFolderBelowTheDepthBoundIsReportedAndNotEntered)
{
    fs::path deepest = Root() / "d";
    std::string relative = "d";
    for (std::size_t level = 1; level < CRecursiveFindFile::kMaxDepth; ++level) {
        deepest /= "d";
        relative += "/d";
    }
    WriteFile(deepest / "in", 1);
    WriteFile(deepest / "d" / "out", 2);
    WriteFile(Root() / "next/b", 3);
    const Events events = Search(Root()).Run({"d", "next"}, kBefore);
    const auto at = [&](const std::string& event) { return std::find(events.begin(), events.end(), event); };
    ASSERT_NE(at("file " + relative + "/in 1"), events.end()) << "the deepest level entered";
    const auto tooDeep = at("dir " + relative + "/d");
    ASSERT_NE(tooDeep, events.end());
    ASSERT_NE(tooDeep + 1, events.end());
    EXPECT_EQ(tooDeep[1], "error " + std::to_string(ELOOP));
    EXPECT_EQ(at("file " + relative + "/d/out 2"), events.end());
    EXPECT_NE(at("file next/b 3"), events.end());
    EXPECT_EQ(events.back(), "finished " + std::to_string(ELOOP));
}

TEST_F(RecursiveFindFile, CancelSkipsTheRestOfItsLevel)
{
    WriteFile(Root() / "f1", 1);
    WriteFile(Root() / "f2", 2);
    WriteFile(Root() / "x/a", 1);
    WriteFile(Root() / "x/b", 1);
    WriteFile(Root() / "x/sub/c", 1);
    WriteFile(Root() / "y/d", 1);
    WriteFile(Root() / "z/e", 1);

    Search topLevel(Root());
    topLevel.onFile = [](const std::string&, bool& cancel) { cancel = true; };
    EXPECT_EQ(topLevel.Run({"f1", "x", "f2"}, kBefore), (Events{"started", "file f1 1", "finished 0"}));

    // On a folder: its files still come, then nothing more.
    Search onFolder(Root());
    onFolder.onDirectory = [](const std::string& path, bool& cancel) { cancel = path.ends_with("/x"); };
    EXPECT_EQ(onFolder.Run({"x", "y"}, kBefore), (Events{"started", "dir x", "file x/a 1", "file x/b 1", "finished 0"}));

    // On a file in a folder: the folder's other files come, its subfolders are skipped, the
    // next folder is searched.
    Search inFolder(Root());
    inFolder.onFile = [](const std::string& path, bool& cancel) { cancel = path.find("/x/") != std::string::npos; };
    EXPECT_EQ(inFolder.Run({"x", "y"}, kBefore),
              (Events{"started", "dir x", "file x/a 1", "file x/b 1", "dir y", "file y/d 1", "finished 0"}));

    // On a subfolder's report: the search ends after that subfolder.
    Search onSubfolder(Root());
    onSubfolder.onDirectory = [](const std::string& path, bool& cancel) { cancel = path.ends_with("/sub"); };
    EXPECT_EQ(onSubfolder.Run({"x", "y"}, kBefore),
              (Events{"started", "dir x", "file x/a 1", "file x/b 1", "dir x/sub", "file x/sub/c 1", "finished 0"}));
}

TEST_F(RecursiveFindFile, StopEndsTheWalkWithFinished)
{
    for (int i = 0; i < 20; ++i)
        WriteFile(Root() / "top" / std::to_string(i) / "f", 1);

    for (const bool fromSlot : {false, true}) {
        Search search(Root());
        rdhelper::CEvent reached(false);
        rdhelper::CEvent release(false);
        bool first = true;
        search.onFile = [&](const std::string&, bool&) {
            if (!std::exchange(first, false))
                return;
            if (fromSlot)
                search.Object().GetThread()->RequestStop();
            reached.Set(rdhelper::CEvent::Signalled, true);
            Await(release);
        };
        search.Start({"top"}, CRecursiveFindFile::eDirAfterContent);
        ASSERT_TRUE(Await(reached));
        if (!fromSlot)
            search.Object().Stop();
        release.Set(rdhelper::CEvent::Signalled, true);
        search.WaitFinished();
        // Neither the other folders nor the after-content reports of the open ones follow.
        const Events events = search.Reports();
        ASSERT_EQ(events.size(), 5u) << ::testing::PrintToString(events);
        EXPECT_EQ(events[1], "dir top");
        EXPECT_EQ(events[3].rfind("file top/", 0), 0u);
        EXPECT_EQ(events[4], "finished 0");
    }
}

TEST_F(RecursiveFindFile, DestroyingARunningSearchStopsAndWaitsForIt)
{
    rdtest::LogCapture log;
    WriteFile(Root() / "top/f", 1);
    WriteFile(Root() / "top/g", 1);
    auto search = std::make_unique<CRecursiveFindFile>(L"");
    rdhelper::CEvent reached(false);
    int reports = 0;
    bool slotReturned = false;
    search->m_SignalFileFound.connect([&](CRecursiveFindFile& self, const std::string&, const uint64_t&, bool&) {
        ++reports;
        reached.Set(rdhelper::CEvent::Signalled, true);
        // Held until the destructor has requested the stop.
        EXPECT_TRUE(rdtest::Eventually([&] { return self.GetThread()->IsStopRequested(); }));
        slotReturned = true;
    });
    search->Start(Root().string(), {"top"}, kBefore);
    ASSERT_TRUE(Await(reached));
    search.reset();
    EXPECT_TRUE(slotReturned);
    EXPECT_EQ(reports, 1);
    EXPECT_NE(log.Text().find("Thread: RecursiveFindFile"), std::string::npos);
}

// Unreadable for the search thread: as root, the thread drops to another file-system user.
class RecursiveFindFileUnreadable : public RecursiveFindFile {
protected:
    void SetUp() override
    {
        fs::permissions(Root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
        WriteFile(Root() / "top/a", 1);
        WriteFile(Root() / "top/locked/hidden", 1);
        WriteFile(Root() / "top/z/b", 2);
        fs::permissions(Root() / "top/locked", fs::perms::none);
    }
    void TearDown() override { fs::permissions(Root() / "top/locked", fs::perms::owner_all); }

    static void DropRights(Search& search)
    {
        if (::geteuid() == 0)
            search.onStarted = [] { ::setfsuid(65534); };
    }
};

TEST_F(RecursiveFindFileUnreadable, ReportsTheSystemErrorAndGoesOn)
{
    Search search(Root());
    DropRights(search);
    Events events = search.Run({"top"}, kBefore);
    const std::string denied = "error " + std::to_string(EACCES);
    // Subfolders come in the file system's order.
    const Events lockedFirst{"started", "dir top", "file top/a 1", "dir top/locked", denied, "dir top/z",
                             "file top/z/b 2", "finished " + std::to_string(EACCES)};
    const Events lockedLast{"started", "dir top", "file top/a 1", "dir top/z", "file top/z/b 2", "dir top/locked",
                            denied, "finished " + std::to_string(EACCES)};
    EXPECT_TRUE(events == lockedFirst || events == lockedLast) << ::testing::PrintToString(events);

    // A slot of the error signal may change the result.
    Search changed(Root());
    DropRights(changed);
    changed.onError = [](int32_t& error) { error = 0; };
    EXPECT_EQ(changed.Run({"top"}, kBefore).back(), "finished 0");
}

} // namespace
} // namespace recursivefindfiletest
