/*
 * Follows a file promise from a clipboard request to files on disk. Asking for a file list type
 * creates a marker file and starts an observer; a copy of the marker showing up in a folder tells
 * the promise where to download, and a timeout hands over a callback that takes a chosen folder
 * instead. Either way the promise passes one item per root to a callback, and the fixture collects
 * the items and starts them on its queue. Most tests drive a fake observer and run the paste
 * inside the call; the on-disk test uses the real observer and has to wait for it.
 */
#include "clipboard/PasteboardFilePromise.h"

#include "clipboard/PasteboardDownloadQueue.h"
#include "PasteboardDownloadFixtures.h"
#include "ScopedGeneralPasteboard.h"
#include "platform/IPasteboard.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace pasteboardfilepromisetest {
namespace {

namespace dt = rddatatransceiver;
namespace fs = std::filesystem;
using Promise = dt::PasteboardFilePromise;
using Item = dt::PasteboardDownloadItem;
using rdtest::PartnerNode;

// An observer the test drives: a "paste" copies the marker into a folder, as a file manager
// does, and tells the delegate.
class FakeObserver : public rdplatform::FileSystemObserver {
public:
    using FileSystemObserver::FileSystemObserver;
    // The folders are recorded and nothing is watched, so a change reaches the promise just when a
    // test reports one.
    void StartObservingAtPaths(const std::vector<fs::path>& roots) override { started = roots; }
    void Stop() override { stopped = true; }
    void PasteInto(const fs::path& folder, const fs::path& marker)
    {
        // The copy has to exist before the change is reported, because the promise looks at the
        // folder during the report and is expected to remove the copy.
        fs::copy_file(marker, folder / FileToLookFor());
        ReportChange(folder);
    }
    void TimeOut() { ReportTimeout(); }

    std::vector<fs::path> started;
    bool stopped = false;
};

// Maps paths relative to the folder to file contents, with "/" for anything that is not a regular
// file. One comparison then shows missing, extra and wrongly filled files alike.
std::map<std::string, std::string> Tree(const fs::path& folder)
{
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        tree[fs::relative(entry.path(), folder).string()] = entry.is_regular_file() ? rdtest::ReadFile(entry.path()) : "/";
    return tree;
}

std::string Text(const std::optional<Promise::Bytes>& bytes)
{
    // The marker text keeps a refused request apart from one answered with zero bytes.
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(nothing)");
}

class PasteboardFilePromiseTest : public testing::Test {
protected:
    // The old value is read in the initializer list, before the body points the variable at the
    // scratch folder.
    PasteboardFilePromiseTest() : m_savedRuntime(rdplatform::EnvironmentValue("XDG_RUNTIME_DIR"))
    {
        rdplatform::SetEnvironmentValue("XDG_RUNTIME_DIR", m_runtime.Path().string());
        // Text on the clipboard lets a test tell a clipboard emptied by the promise from one that
        // was left alone.
        m_clipboard.fake->CopyText("the partner's files");
        // A file and a folder holding a file that fails.
        auto folder = PartnerNode("album", 2, std::nullopt);
        folder->AddContent(PartnerNode("good.jpg", 3, 3));
        folder->AddContent(PartnerNode("bad.jpg", 4, 5000));
        m_roots = {PartnerNode("notes.txt", 1, 5), folder};
        m_downloader->Serve(1, "notes");
        m_downloader->Serve(3, "jpg");
        m_downloader->Serve(4, std::string(5000, 'b'));
        // Index 4 has bytes to serve and also fails, so its temporary file exists when the
        // download breaks off and has to be cleared away.
        m_downloader->Fail(4);

        Promise::Partner partner;
        partner.fileInformation = [this] { return m_roots; };
        partner.startTransmission = [this](uint64_t total) { m_announced.push_back(total); };
        partner.makeDownloader = [this] { return m_downloader->AsDownloader(); };
        partner.keepAlive = m_provider;
        // The first callback receives the download items, the second the function that saves into
        // a chosen folder. Both just store what they get, so a test decides when downloads start.
        m_promise = std::make_shared<Promise>(
            partner, [this](const std::shared_ptr<Item>& item) { m_items.push_back(item); },
            [this](std::function<void(const fs::path&)> saveInto) { m_saveInto = std::move(saveInto); });
        // This has to be set before the first data request, since that request creates the
        // observer. Each new watch adds an entry, so the vector's size also counts the watches.
        m_promise->SetObserverFactory([this](const std::string& name) {
            m_observers.push_back(std::make_shared<FakeObserver>(name));
            return m_observers.back();
        });
        m_promise->SetWatchedFolders([this] { return std::vector<fs::path>{m_home.Path()}; });
    }
    ~PasteboardFilePromiseTest() override
    {
        // An empty saved value is passed on as nullopt, so the variable is not left behind holding
        // an empty string.
        rdplatform::SetEnvironmentValue("XDG_RUNTIME_DIR",
                                        m_savedRuntime.empty() ? std::nullopt : std::optional<std::string>(m_savedRuntime));
    }
    // All items are started before the first wait, so they share the queue as they would in use.
    // Finished means no longer running, whether downloaded or failed; the caller checks which.
    void RunItems()
    {
        for (const auto& item : m_items)
            item->StartDownloadOnQueue(m_queue);
        for (const auto& item : m_items)
            ASSERT_TRUE(rdtest::Eventually([&] { return item->GetDownloadState() != Item::kRunning; }));
    }

    // Members are destroyed in reverse order: the queue and the promise go before the downloader,
    // the clipboard and the scratch folders that they work with.
    std::string m_savedRuntime;
    rdtest::ScratchFolder m_runtime;
    rdtest::ScratchFolder m_home;
    rdtest::ScopedDataHome m_data;
    clipboardtest::ScopedGeneralPasteboard m_clipboard;
    std::shared_ptr<int> m_provider = std::make_shared<int>(0);
    std::shared_ptr<rdtest::FakeDownloader> m_downloader = std::make_shared<rdtest::FakeDownloader>();
    dt::PasteboardFileInformation::List m_roots;
    std::vector<uint64_t> m_announced;
    std::vector<std::shared_ptr<Item>> m_items;
    std::function<void(const fs::path&)> m_saveInto;
    std::vector<std::shared_ptr<FakeObserver>> m_observers;
    std::shared_ptr<Promise> m_promise;
    dt::PasteboardDownloadQueue m_queue{"com.rondelmark.pasteboard"};
};

TEST_F(PasteboardFilePromiseTest, APasteIntoAFolderDownloadsEveryRootThere)
{
    // The marker's path is read after this call because the request is what creates the marker.
    const std::string uriList = Text(m_promise->DataForType(rdplatform::IPasteboard::kUriListType));
    const fs::path marker = m_promise->MarkerPath();
    // A hidden, empty marker in the private runtime folder; both list formats name it.
    EXPECT_EQ(marker.parent_path(), m_runtime.Path() / "rondelmark");
    EXPECT_EQ(marker.filename().string()[0], '.');
    EXPECT_EQ(fs::file_size(marker), 0U);
    EXPECT_EQ(fs::status(marker.parent_path()).permissions(), fs::perms::owner_all);
    // The URI list ends its line with CR LF, while the GNOME format below starts with the word
    // copy on a line of its own and has no line end after the address.
    EXPECT_EQ(uriList, "file://" + marker.string() + "\r\n");
    EXPECT_EQ(rdplatform::FilePathsFromUriList(uriList), std::vector<std::string>{marker.string()});
    EXPECT_EQ(Text(m_promise->DataForType(Promise::kGnomeCopiedFilesType)), "copy\nfile://" + marker.string());
    EXPECT_EQ(Text(m_promise->DataForType("text/plain")), "(nothing)");
    // Three requests were made, two of them for file lists, yet there is one observer: a request
    // during a running watch reuses the marker and the watch.
    ASSERT_EQ(m_observers.size(), 1U);
    EXPECT_EQ(m_observers[0]->started, std::vector<fs::path>{m_home.Path()});

    const fs::path target = m_home.Path() / "Pasted";
    fs::create_directory(target);
    // The fake reports the change within this call, so everything up to the items' creation can be
    // checked straight away, without polling.
    m_observers[0]->PasteInto(target, marker);
    // The copy and the marker are gone, the clipboard is empty, one item per root.
    EXPECT_FALSE(fs::exists(target / marker.filename()));
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(m_observers[0]->stopped);
    EXPECT_TRUE(m_clipboard.fake->Types().empty());
    EXPECT_EQ(Text(m_promise->DataForType(rdplatform::IPasteboard::kUriListType)), "(nothing)");
    // The announced total is the 5 bytes of notes.txt, the one root with a size. The 3 and 5000
    // bytes listed inside album are not part of it.
    EXPECT_EQ(m_announced, std::vector<uint64_t>{5});
    ASSERT_EQ(m_items.size(), 2U);
    EXPECT_EQ(m_items[0]->TargetPath(), target);
    EXPECT_EQ(m_items[1]->TargetPath(), target);

    RunItems();
    EXPECT_EQ(m_items[0]->GetDownloadState(), Item::kDownloaded);
    EXPECT_EQ(m_items[1]->GetDownloadState(), Item::kFailed);
    // A failed file does not take its folder along: good.jpg stays under its final name, and
    // bad.jpg is absent under both its final and its temporary name.
    EXPECT_EQ(Tree(target), (std::map<std::string, std::string>{
                                {"notes.txt", "notes"}, {"album", "/"}, {"album/good.jpg", "jpg"}}));
    EXPECT_EQ(m_data.Trashed(), std::set<std::string>{"bad.jpg.rddownload"});
    // Nothing beside the paste folder.
    for (const auto& [path, bytes] : Tree(m_home.Path()))
        EXPECT_EQ(path.rfind("Pasted", 0), 0U) << path;
}

TEST_F(PasteboardFilePromiseTest, WithoutAPasteTheWindowOffersAFolder)
{
    m_promise->DataForType(rdplatform::IPasteboard::kUriListType);
    const fs::path marker = m_promise->MarkerPath();
    // A timeout removes the marker and offers the save function, but creates no items until a
    // folder has been chosen.
    m_observers[0]->TimeOut();
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(m_items.empty());
    ASSERT_TRUE(m_saveInto);
    // A later request watches again, with a marker of its own.
    m_promise->DataForType(rdplatform::IPasteboard::kUriListType);
    ASSERT_EQ(m_observers.size(), 2U);
    EXPECT_NE(m_promise->MarkerPath(), marker);

    const fs::path chosen = m_home.Path() / "Chosen";
    fs::create_directory(chosen);
    // Choosing a folder counts as the paste: the second watch, still running, is stopped and the
    // clipboard is emptied.
    m_saveInto(chosen);
    EXPECT_TRUE(m_observers[1]->stopped);
    EXPECT_TRUE(m_clipboard.fake->Types().empty());
    ASSERT_EQ(m_items.size(), 2U);
    // Drops the album item, which holds the failing file. The tree below has no album folder, so
    // an item creates its folder when it is started and not when it is made.
    m_items.pop_back();
    RunItems();
    EXPECT_EQ(Tree(chosen), (std::map<std::string, std::string>{{"notes.txt", "notes"}}));
}

TEST_F(PasteboardFilePromiseTest, AFolderOfAnotherUserIsNoPasteLocation)
{
    // Changing a folder's owner to another user needs root, so the test is skipped for ordinary
    // users.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a folder of another user";
    const fs::path theirs = m_home.Path() / "theirs";
    fs::create_directory(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_FALSE(Promise::BelongsToUser(theirs));
    m_promise->DataForType(rdplatform::IPasteboard::kUriListType);
    const fs::path marker = m_promise->MarkerPath();
    const auto before = Tree(m_home.Path());
    const int64_t changes = m_clipboard.fake->ChangeCount();

    // Root may write into the folder whoever owns it, so the copy succeeds and the refusal has to
    // come from the promise's own ownership check.
    m_observers[0]->PasteInto(theirs, marker);
    EXPECT_TRUE(m_items.empty());
    EXPECT_TRUE(m_announced.empty());
    EXPECT_EQ(m_clipboard.fake->ChangeCount(), changes);
    EXPECT_EQ(m_clipboard.fake->Text(), "the partner's files");
    // Nothing but the other user's copy of the marker, which is theirs to remove.
    auto after = Tree(m_home.Path());
    // Erasing does two jobs: the result 1 shows that the copy is still there, and taking it out
    // lets the rest be compared with the earlier tree.
    EXPECT_EQ(after.erase("theirs/" + marker.filename().string()), 1U);
    EXPECT_EQ(after, before);
    EXPECT_TRUE(fs::exists(marker));
    // A refused folder does not use up the promise: the marker stays and the watch goes on.
    EXPECT_FALSE(m_observers[0]->stopped);

    // A link to a folder of the user's own is no paste location either.
    fs::create_directory(m_home.Path() / "mine");
    fs::create_directory_symlink(m_home.Path() / "mine", m_home.Path() / "link");
    // The folder behind the link passes the same check on the next line, so the check has to look
    // at the link itself and not at its target.
    EXPECT_FALSE(Promise::BelongsToUser(m_home.Path() / "link"));
    EXPECT_TRUE(Promise::BelongsToUser(m_home.Path() / "mine"));
}

// The inotify observer sees a file manager's copy of the marker in a folder below the home folder.
TEST(PasteboardFilePromiseOnDiskTest, AFileManagersCopyOfTheMarkerIsThePasteLocation)
{
    rdtest::ScratchFolder runtime, home;
    const std::string savedRuntime = rdplatform::EnvironmentValue("XDG_RUNTIME_DIR");
    rdplatform::SetEnvironmentValue("XDG_RUNTIME_DIR", runtime.Path().string());
    clipboardtest::ScopedGeneralPasteboard clipboard;
    clipboard.fake->CopyText("the partner's files");
    // The real observer may report from a thread of its own, so the items are read and written
    // under this lock.
    std::mutex lock;
    std::vector<std::shared_ptr<Item>> items;
    auto downloader = std::make_shared<rdtest::FakeDownloader>();
    Promise::Partner partner;
    // The single file is empty, and neither a transmission callback nor a save callback is given;
    // the paste has to work without them.
    partner.fileInformation = [] { return dt::PasteboardFileInformation::List{PartnerNode("a.txt", 1, 0)}; };
    partner.makeDownloader = [downloader] { return downloader->AsDownloader(); };
    const auto promise = std::make_shared<Promise>(
        partner,
        [&](const std::shared_ptr<Item>& item) {
            std::lock_guard<std::mutex> guard(lock);
            items.push_back(item);
        },
        nullptr);
    promise->SetWatchedFolders([&] { return std::vector<fs::path>{home.Path()}; });
    const std::vector<std::string> listed =
        rdplatform::FilePathsFromUriList(Text(promise->DataForType(rdplatform::IPasteboard::kUriListType)));
    ASSERT_EQ(listed.size(), 1U);
    const fs::path target = home.Path() / "Documents" / "Pasted";
    // Both folders are new and made after the watch began, so the observer has to extend its watch
    // downwards to notice a copy in the inner one.
    fs::create_directories(target);
    // Copied again until seen: the new folders' watches begin once the observer has heard of them.
    EXPECT_TRUE(rdtest::Eventually([&] {
        std::lock_guard<std::mutex> guard(lock);
        if (!items.empty())
            return true;
        const fs::path copy = target / fs::path(listed[0]).filename();
        std::error_code error;
        // The earlier copy is removed first because copy_file refuses an existing destination.
        // Errors go into the error code, since the promise may delete the marker or the copy at
        // any moment and a throw would end the test.
        fs::remove(copy, error);
        fs::copy_file(listed[0], copy, error);
        return false;
    }));
    // The marker's removal and the emptied clipboard are waited for separately, as they need not
    // be visible at the moment the item arrives.
    EXPECT_TRUE(rdtest::Eventually([&] { return !fs::exists(listed[0]) && clipboard.fake->Types().empty(); }));
    {
        std::lock_guard<std::mutex> guard(lock);
        // However often the marker was copied, the paste is taken once.
        ASSERT_EQ(items.size(), 1U);
        EXPECT_EQ(items[0]->TargetPath(), target);
    }
    rdplatform::SetEnvironmentValue("XDG_RUNTIME_DIR", savedRuntime.empty() ? std::nullopt : std::optional<std::string>(savedRuntime));
}

TEST_F(PasteboardFilePromiseTest, ATerminatingPromiseAnswersNothing)
{
    // No observer after the request means that a terminating promise refuses before it starts a
    // watch.
    m_promise->SetTerminating();
    EXPECT_FALSE(m_promise->DataForType(rdplatform::IPasteboard::kUriListType));
    EXPECT_TRUE(m_observers.empty());
}

} // namespace
} // namespace pasteboardfilepromisetest
