// The find-file thread: the order of its reports for an empty folder, a file, links and a stop
// request, and a receiver that drops the search inside its last report.
#include "session/CFileManager.h"
#include "support/Eventually.h"
#include "support/ScratchFolder.h"
#include "ui/files/CFindFileSignal.h"
#include "ui/files/CFindFileThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace findfilethreadtest {
namespace {

namespace fs = std::filesystem;
using rdclientbase::CFileManager;
using rdclientbase::WIN32_FIND_DATAW;

// Records each report as one line: "started", "file a", "folder b", "error", "finished <folder> <value>".
class Recorder : public rdgui::CFindFileSignal {
public:
    void OnFileFound(const WIN32_FIND_DATAW& data, const std::string&) override { Entry("file ", data); }
    void OnDirectoryFound(const WIN32_FIND_DATAW& data, const std::string&) override { Entry("folder ", data); }
    void OnFindStarted() override { Add("started"); }
    // The line is recorded before the callback runs, because the callback may drop the search. A
    // test that sees the line can therefore not assume that the callback is done.
    void OnFindFinished(const std::string& folder, uint32_t error) override
    {
        Add("finished " + folder + " " + std::to_string(error));
        if (onFinished)
            onFinished();
    }
    // The receiver may write its own value through the pointer, and the search passes it on in its
    // last report. With storedError 0 the value is left as it came.
    void OnFindError(uint32_t* error) override
    {
        Add("error");
        if (storedError)
            *error = storedError;
    }

    // Reports arrive on the search thread while the test reads, so the lines are copied under the
    // lock.
    std::vector<std::string> Lines()
    {
        std::lock_guard lock(m_lock);
        return m_lines;
    }
    bool Finished()
    {
        // One copy is taken and used for both checks, so a line added in between can't mix two
        // states. Finding the word at position 0 is a test for the prefix.
        const auto lines = Lines();
        return !lines.empty() && lines.back().rfind("finished", 0) == 0;
    }

    uint32_t storedError = 0;
    // Called on the search thread. It has to be set before the search is made, like
    // holdFirstEntry.
    std::function<void()> onFinished;
    // Holds the search thread at the first entry until released.
    bool holdFirstEntry = false;
    std::mutex holdLock;
    std::condition_variable held;
    bool reachedEntry = false;
    bool released = false;

private:
    void Entry(const std::string& kind, const WIN32_FIND_DATAW& data)
    {
        std::string name;
        // Each character is cut to one byte, which is enough for the ASCII names these tests use.
        for (wchar_t c : CFileManager::GetFindDataName(data))
            name += char(c);
        // The line is stored before the thread is held, so the held entry counts among the
        // reports.
        Add(kind + name);
        if (holdFirstEntry) {
            std::unique_lock lock(holdLock);
            reachedEntry = true;
            held.notify_all();
            // Waiting gives up holdLock, so the test can take it. Once released is true it stays
            // true, and later entries pass without a stop.
            held.wait(lock, [&] { return released; });
        }
    }
    void Add(const std::string& line)
    {
        std::lock_guard lock(m_lock);
        m_lines.push_back(line);
    }

    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// Runs one search and returns its reports. The inner block destroys the search before the lines
// are read and before the caller's recorder can go.
std::vector<std::string> RunToEnd(Recorder& recorder, const std::string& folder)
{
    {
        rdgui::CFindFileThread search(&recorder, folder);
        EXPECT_TRUE(rdtest::Eventually([&] { return recorder.Finished(); }));
    }
    return recorder.Lines();
}

TEST(FindFileThreadTest, AnEmptyFolderGivesTheStartAndTheEndOnly)
{
    rdtest::ScratchFolder scratch;
    Recorder recorder;
    const std::string folder = scratch.Path().string();
    EXPECT_EQ(RunToEnd(recorder, folder), (std::vector<std::string>{"started", "finished " + folder + " 0"}));
}

TEST(FindFileThreadTest, AFolderThatCannotBeListedEndsWithTheErrorAndTheReceiversValue)
{
    rdtest::ScratchFolder scratch;
    const fs::path file = scratch.Path() / "plain.txt";
    std::ofstream(file) << "x";
    // The value in the last report is the receiver's: the same file ends with 0 or with 13,
    // depending on what was stored. An end with 0 alone is thus no proof of success; the "error"
    // line tells the difference.
    const struct {
        std::string path;
        uint32_t stored;
    } cases[] = {{file.string(), 0}, {file.string(), 13}, {(scratch.Path() / "missing").string(), 2}};
    for (const auto& c : cases) {
        Recorder recorder;
        recorder.storedError = c.stored;
        EXPECT_EQ(RunToEnd(recorder, c.path),
                  (std::vector<std::string>{"started", "error", "finished " + c.path + " " + std::to_string(c.stored)}))
            << c.path;
    }
}

TEST(FindFileThreadTest, LinksAreReportedByWhatTheyPointTo)
{
    rdtest::ScratchFolder scratch;
    const fs::path folder = scratch.Path() / "list";
    fs::create_directories(folder / "sub");
    std::ofstream(folder / "file.txt") << "x";
    // A link to a folder is reported as a folder, so the user can open it like one.
    fs::create_directory_symlink(folder / "sub", folder / "to-sub");
    // The target does not exist. The link must neither be left out nor end the listing with an
    // error; it is reported as a file.
    fs::create_symlink(folder / "gone", folder / "dangling");
    Recorder recorder;
    auto lines = RunToEnd(recorder, folder.string());
    // Start, four entries and end make six. The exact count also guards the iterator arithmetic
    // below.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines.front(), "started");
    EXPECT_EQ(lines.back(), "finished " + folder.string() + " 0");
    std::vector<std::string> entries(lines.begin() + 1, lines.end() - 1);
    // A directory is read in no fixed order, so the entries are sorted before they are compared.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"file dangling", "file file.txt", "folder sub", "folder to-sub"}));
}

TEST(FindFileThreadTest, AStopEndsTheListingAfterTheEntryInProgress)
{
    rdtest::ScratchFolder scratch;
    for (int i = 0; i < 50; ++i)
        std::ofstream(scratch.Path() / ("f" + std::to_string(i))) << "x";
    Recorder recorder;
    // Set before the search is made, since its thread starts at once and may reach the first entry
    // immediately.
    recorder.holdFirstEntry = true;
    rdgui::CFindFileThread search(&recorder, scratch.Path().string());
    {
        std::unique_lock lock(recorder.holdLock);
        // From here on the search thread is known to be inside its first entry's report.
        recorder.held.wait(lock, [&] { return recorder.reachedEntry; });
        // The stop is requested while the thread is still held, so it is in place before the next
        // entry. StopSearch can't wait for the thread here, as the thread only goes on after the
        // release below.
        search.StopSearch();
        recorder.released = true;
        recorder.held.notify_all();
    }
    ASSERT_TRUE(rdtest::Eventually([&] { return recorder.Finished(); }));
    const auto lines = recorder.Lines();
    // Start, the one entry in progress and the end. The other 49 files are not reported.
    EXPECT_EQ(lines.size(), 3u);
    // A stop is no error: the last report still comes, with the value 0.
    EXPECT_EQ(lines.back(), "finished " + scratch.Path().string() + " 0");
}

TEST(FindFileThreadTest, TheReceiverMayDropTheSearchInsideItsLastReport)
{
    rdtest::ScratchFolder scratch;
    Recorder recorder;
    // The search starts its thread when made: everything its report touches exists before.
    std::mutex lock;
    std::shared_ptr<rdgui::CFindFileThread> held;
    // The callback gives up the test's pointer on the search's own thread, inside its last report.
    // The search may then be destroyed there, where waiting for that thread to end would never
    // finish.
    recorder.onFinished = [&] {
        std::lock_guard guard(lock);
        held.reset();
    };
    {
        // The search may finish before the assignment below is done. The lock makes the callback
        // wait for it; otherwise it would clear a pointer that is still empty, and the search
        // would stay held.
        std::lock_guard guard(lock);
        held = std::make_shared<rdgui::CFindFileThread>(&recorder, (scratch.Path() / "missing").string());
    }
    EXPECT_TRUE(rdtest::Eventually([&] {
        std::lock_guard guard(lock);
        return !held;
    }));
    // The missing folder gives "started", "error" and "finished", and dropping the search adds or
    // loses none of them.
    EXPECT_EQ(recorder.Lines().size(), 3u);
}

} // namespace
} // namespace findfilethreadtest
