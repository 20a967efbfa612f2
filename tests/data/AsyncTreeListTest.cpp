#include "data/AsyncTreeListThreadLinux.h"

#include "support/Eventually.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace asynctreelisttest {
namespace {

namespace dt = rddatatransceiver;
namespace fs = std::filesystem;
using dt::CAsyncTreeList;
using dt::CAsyncTreeListThreadLinux;
using dt::LegacyFileInfo;
using dt::LegacyFileInfoGroup;

// What the callback heard, per listing: the codes, and the names of code 1's group relative to
// the scratch folder ("top/", "top/a" for a folder and a file). A gate can hold code 1 back.
struct Heard {
    std::mutex lock;
    std::condition_variable changed;
    std::map<uint32_t, std::vector<int32_t>> codes;
    std::map<uint32_t, std::vector<std::string>> results;
    std::string root;
    bool allowStart = true;
    bool gateClosed = false;

    static bool Callback(void* userData, const dt::TreeListMessage* message)
    {
        auto* self = static_cast<Heard*>(userData);
        std::unique_lock<std::mutex> lock(self->lock);
        self->codes[message->listingId].push_back(message->code);
        if (message->code == 1) {
            std::vector<std::string>& names = self->results[message->listingId];
            message->group->ForEach([&](const LegacyFileInfo& record, uint32_t) {
                std::string path = fs::path(record.GetFullPath()).string();
                if (path.starts_with(self->root))
                    path = path.substr(self->root.size() + 1);
                names.push_back(path + (record.IsDirectory() ? "/" : ""));
                return true;
            });
            self->changed.notify_all();
            self->changed.wait(lock, [&] { return !self->gateClosed; });
        }
        return message->code != 3 || self->allowStart;
    }
    bool HasResult(uint32_t id)
    {
        std::lock_guard<std::mutex> lock(this->lock);
        return results.count(id) != 0;
    }
    void OpenGate()
    {
        std::lock_guard<std::mutex> lock(this->lock);
        gateClosed = false;
        changed.notify_all();
    }
};

void WriteFile(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

LegacyFileInfoGroup Selection(const std::vector<fs::path>& paths)
{
    LegacyFileInfoGroup group;
    for (const fs::path& path : paths)
        group.Add(LegacyFileInfo(path.string()));
    return group;
}

class AsyncTreeList : public ::testing::Test {
protected:
    AsyncTreeList() { heard.root = folder.Path().string(); }
    fs::path At(const std::string& name) const { return folder.Path() / name; }

    rdtest::ScratchFolder folder;
    Heard heard;
};

TEST_F(AsyncTreeList, FilesAloneNeedNoWalk)
{
    WriteFile(At("a"));
    WriteFile(At("b"));
    CAsyncTreeList list(&heard, &Heard::Callback);
    EXPECT_FALSE(list.StartListing(5, Selection({At("a"), At("b")})));
    EXPECT_EQ(heard.codes[5], std::vector<int32_t>{2});
    EXPECT_EQ(list.Count(), 0u);
}

TEST_F(AsyncTreeList, FoldersAreExpandedDepthFirstAndLinksAreNotEntered)
{
    WriteFile(At("top/a"));
    WriteFile(At("top/one/b"));
    WriteFile(At("top/one/two/c"));
    WriteFile(At("top/.hidden"));
    WriteFile(At("elsewhere/secret"));
    fs::create_symlink(At("elsewhere"), At("top/link"));
    fs::create_directory(At("empty"));
    WriteFile(At("plain"));

    CAsyncTreeList list(&heard, &Heard::Callback);
    ASSERT_TRUE(list.StartListing(7, Selection({At("plain"), At("top"), At("empty")})));
    ASSERT_TRUE(rdtest::Eventually([&] { return heard.HasResult(7); }));
    EXPECT_EQ(heard.codes[7], (std::vector<int32_t>{3, 1}));

    const std::vector<std::string>& names = heard.results[7];
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names.front(), "plain");
    EXPECT_EQ(names[1], "top/");
    EXPECT_EQ(names.back(), "empty/") << "an empty folder is its record alone";
    const std::vector<std::string> below(names.begin() + 2, names.end() - 1);
    std::vector<std::string> sorted = below;
    std::sort(sorted.begin(), sorted.end());
    // The link is listed as what it points to, and nothing below it.
    EXPECT_EQ(sorted, (std::vector<std::string>{"top/.hidden", "top/a", "top/link/", "top/one/", "top/one/b",
                                                "top/one/two/", "top/one/two/c"}));
    const auto position = [&](const std::string& name) {
        return std::find(below.begin(), below.end(), name) - below.begin();
    };
    EXPECT_LT(position("top/one/"), position("top/one/b"));
    EXPECT_LT(position("top/one/two/"), position("top/one/two/c"));
}

TEST_F(AsyncTreeList, ARefusedStartLeavesTheListingWithoutAThread)
{
    fs::create_directory(At("top"));
    heard.allowStart = false;
    {
        CAsyncTreeList list(&heard, &Heard::Callback);
        EXPECT_TRUE(list.StartListing(1, Selection({At("top")})));
        EXPECT_TRUE(list.StartListing(2, Selection({At("top")})));
        EXPECT_EQ(list.Count(), 2u);
    }
    EXPECT_EQ(heard.codes[1], std::vector<int32_t>{3});
    EXPECT_EQ(heard.codes[2], std::vector<int32_t>{3});
}

TEST_F(AsyncTreeList, AFifthListingWaitsForOneOfTheFirstFour)
{
    fs::create_directory(At("top"));
    heard.gateClosed = true;
    CAsyncTreeList list(&heard, &Heard::Callback);
    for (uint32_t id = 1; id <= 4; ++id)
        ASSERT_TRUE(list.StartListing(id, Selection({At("top")})));
    ASSERT_TRUE(rdtest::Eventually([&] { return CAsyncTreeListThreadLinux::RunningCount() == 4; }));
    ASSERT_TRUE(list.StartListing(5, Selection({At("top")})));
    ASSERT_TRUE(rdtest::Eventually([&] { return CAsyncTreeListThreadLinux::WaitingCount() == 1; }));
    EXPECT_FALSE(heard.HasResult(5));
    EXPECT_EQ(CAsyncTreeListThreadLinux::RunningCount(), 4u);

    heard.OpenGate();
    EXPECT_TRUE(rdtest::Eventually([&] { return heard.HasResult(5); }));
    EXPECT_TRUE(rdtest::Eventually([] { return CAsyncTreeListThreadLinux::RunningCount() == 0; }));
}

// The owner may go inside its code-1 callback on the listing's thread, and while listings still
// wait for their turn: none calls back afterwards.
TEST_F(AsyncTreeList, AnOwnerGoneEarlyHearsNothingMore)
{
    fs::create_directory(At("top"));
    // The user does not start listings while its owner goes: code 1 waits until all have started.
    struct Self {
        CAsyncTreeList* list = nullptr;
        std::atomic<int> results{0};
        std::mutex lock;
        std::condition_variable startedAll;
        bool started = false;
    } self;
    const auto callback = [](void* userData, const dt::TreeListMessage* message) {
        auto* me = static_cast<Self*>(userData);
        if (message->code != 1)
            return true;
        {
            std::unique_lock<std::mutex> lock(me->lock);
            me->startedAll.wait(lock, [&] { return me->started; });
        }
        if (me->results++ == 0)
            delete me->list;
        return true;
    };
    self.list = new CAsyncTreeList(&self, callback);
    for (uint32_t id = 1; id <= 6; ++id)
        ASSERT_TRUE(self.list->StartListing(id, Selection({At("top")})));
    {
        std::lock_guard<std::mutex> lock(self.lock);
        self.started = true;
        self.startedAll.notify_all();
    }
    ASSERT_TRUE(rdtest::Eventually([&] { return self.results.load() >= 1; }));
    EXPECT_TRUE(rdtest::Eventually([] {
        return CAsyncTreeListThreadLinux::RunningCount() == 0 && CAsyncTreeListThreadLinux::WaitingCount() == 0;
    }));
    // Listings whose callback ran while the owner went may have reported; none after.
    EXPECT_GE(self.results.load(), 1);
    EXPECT_LE(self.results.load(), 6);
}

} // namespace
} // namespace asynctreelisttest
