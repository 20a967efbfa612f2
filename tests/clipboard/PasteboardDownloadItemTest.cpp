#include "clipboard/PasteboardDownloadItem.h"

#include "clipboard/PasteboardDownloadQueue.h"
#include "support/Eventually.h"
#include "PasteboardDownloadFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace pasteboarddownloaditemtest {
namespace {

namespace dt = rddatatransceiver;
namespace fs = std::filesystem;
using Item = dt::PasteboardDownloadItem;
using rdtest::PartnerNode;

std::set<std::string> Listing(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.insert(fs::relative(entry.path(), folder).string());
    return names;
}

class PasteboardDownloadItemTest : public testing::Test {
protected:
    std::shared_ptr<Item> Start(const dt::PasteboardFileInformation::Ptr& root)
    {
        auto item = std::make_shared<Item>(m_downloader->AsDownloader(), root, m_target.Path(), nullptr);
        item->StartDownloadOnQueue(m_queue);
        return item;
    }
    static bool Ends(const std::shared_ptr<Item>& item)
    {
        return rdtest::Eventually([&] { return item->GetDownloadState() != Item::kRunning; });
    }

    rdtest::ScopedDataHome m_home;
    rdtest::ScratchFolder m_target;
    std::shared_ptr<rdtest::FakeDownloader> m_downloader = std::make_shared<rdtest::FakeDownloader>();
    dt::PasteboardDownloadQueue m_queue{"com.rondelmark.pasteboard"};
};

TEST_F(PasteboardDownloadItemTest, AFolderArrivesWithEveryFileUnderItsFinalName)
{
    auto root = PartnerNode("photos", 1, std::nullopt);
    auto album = PartnerNode("album", 2, std::nullopt);
    root->AddContent(PartnerNode("a.jpg", 3, 5000));
    root->AddContent(album);
    album->AddContent(PartnerNode("b.tar.gz", 4, 3));
    album->AddContent(PartnerNode("empty", 5, std::nullopt));
    m_downloader->Serve(3, std::string(5000, 'a'));
    m_downloader->Serve(4, "bbb");
    // The folder's name is taken: the tree goes beside it.
    fs::create_directory(m_target.Path() / "photos");

    const auto item = Start(root);
    EXPECT_EQ(item->Title(), L"Copying \u201Cphotos\u201D into the folder \u201C" + m_target.Path().filename().wstring() + L"\u201D.");
    ASSERT_TRUE(Ends(item));
    EXPECT_EQ(item->GetDownloadState(), Item::kDownloaded);
    EXPECT_EQ(item->DownloadsStarted(), 2U);
    EXPECT_EQ(item->DownloadsFinished(), 2U);
    EXPECT_EQ(Listing(m_target.Path()), (std::set<std::string>{"photos", "photos 2", "photos 2/a.jpg", "photos 2/album",
                                                               "photos 2/album/b.tar.gz", "photos 2/album/empty"}));
    EXPECT_EQ(rdtest::ReadFile(m_target.Path() / "photos 2/a.jpg"), std::string(5000, 'a'));
    EXPECT_EQ(rdtest::ReadFile(m_target.Path() / "photos 2/album/b.tar.gz"), "bbb");
    EXPECT_FLOAT_EQ(item->Progress(), 1.0f);
    EXPECT_TRUE(m_home.Trashed().empty());
}

TEST_F(PasteboardDownloadItemTest, AFileWhoseNameIsTakenEndsUnderAFreeName)
{
    std::ofstream(m_target.Path() / "a.txt") << "mine";
    std::ofstream(m_target.Path() / "a 2.txt") << "mine too";
    m_downloader->Serve(7, "theirs");
    const auto item = Start(PartnerNode("a.txt", 7, 6));
    ASSERT_TRUE(Ends(item));
    EXPECT_EQ(item->GetDownloadState(), Item::kDownloaded);
    EXPECT_EQ(rdtest::ReadFile(m_target.Path() / "a.txt"), "mine");
    EXPECT_EQ(rdtest::ReadFile(m_target.Path() / "a 3.txt"), "theirs");
}

TEST_F(PasteboardDownloadItemTest, AFailedFileGoesToTheTrashAndTheOthersArrive)
{
    auto root = PartnerNode("docs", 1, std::nullopt);
    root->AddContent(PartnerNode("good.txt", 2, 4));
    root->AddContent(PartnerNode("bad.bin", 3, 9000));
    m_downloader->Serve(2, "good");
    m_downloader->Serve(3, std::string(9000, 'x'));
    m_downloader->Fail(3);
    const auto item = Start(root);
    ASSERT_TRUE(Ends(item));
    EXPECT_EQ(item->GetDownloadState(), Item::kFailed);
    EXPECT_EQ(item->DownloadsFinished(), 1U);
    EXPECT_EQ(item->DownloadsFailed(), 1U);
    EXPECT_EQ(Listing(m_target.Path()), (std::set<std::string>{"docs", "docs/good.txt"}));
    EXPECT_EQ(m_home.Trashed(), (std::set<std::string>{"bad.bin.rddownload"}));
    EXPECT_EQ(rdtest::ReadFile(m_home.TrashFiles() / "bad.bin.rddownload"), std::string(4096, 'x'));
    const std::string note = rdtest::ReadFile(m_home.TrashFiles().parent_path() / "info/bad.bin.rddownload.trashinfo");
    EXPECT_NE(note.find("[Trash Info]\nPath=" + rdplatform::Trash::EscapedPath((m_target.Path() / "docs/bad.bin.rddownload").string()) +
                        "\nDeletionDate="),
              std::string::npos)
        << note;
}

TEST_F(PasteboardDownloadItemTest, WhenEveryFileFailsTheWholeRootGoesToTheTrash)
{
    auto root = PartnerNode("docs", 1, std::nullopt);
    root->AddContent(PartnerNode("a.txt", 2, 4));
    root->AddContent(PartnerNode("b.txt", 3, 4));
    m_downloader->Serve(2, "aaaa");
    m_downloader->Serve(3, "bbbb");
    // The user's cancel during the first file: every file of the item ends at once.
    m_downloader->OnStart([&](uint32_t index) {
        if (index == 2)
            m_downloader->AsDownloader().stop();
    });
    const auto item = Start(root);
    ASSERT_TRUE(Ends(item));
    EXPECT_EQ(item->GetDownloadState(), Item::kFailed);
    EXPECT_EQ(item->DownloadsFailed(), 2U);
    EXPECT_TRUE(Listing(m_target.Path()).empty());
    EXPECT_EQ(m_home.Trashed(), (std::set<std::string>{"a.txt.rddownload", "b.txt.rddownload", "docs"}));
}

TEST_F(PasteboardDownloadItemTest, AnEmptyFolderIsDoneAtOnce)
{
    const auto item = Start(PartnerNode("nothing", 1, std::nullopt));
    EXPECT_EQ(item->GetDownloadState(), Item::kDownloaded);
    EXPECT_EQ(item->DownloadsStarted(), 0U);
    EXPECT_TRUE(fs::is_directory(m_target.Path() / "nothing"));
}

TEST_F(PasteboardDownloadItemTest, APasteBeyondItsLimitsWritesNothing)
{
    auto big = PartnerNode("big", 1, std::nullopt);
    big->AddContent(PartnerNode("a", 2, Item::kMaxBytes));
    big->AddContent(PartnerNode("b", 3, 1));
    EXPECT_FALSE(Item::WithinLimits({big}));
    EXPECT_TRUE(Item::WithinLimits({PartnerNode("a", 2, Item::kMaxBytes)}));
    // Sizes that would wrap a 64-bit sum.
    auto wrapping = PartnerNode("w", 4, std::nullopt);
    wrapping->AddContent(PartnerNode("a", 5, UINT64_MAX));
    wrapping->AddContent(PartnerNode("b", 6, 2));
    EXPECT_FALSE(Item::WithinLimits({wrapping}));
    dt::PasteboardFileInformation::List many;
    for (uint32_t i = 0; i <= Item::kMaxFiles; ++i)
        many.push_back(PartnerNode("f", i, 0));
    EXPECT_FALSE(Item::WithinLimits(many));
    many.pop_back();
    EXPECT_TRUE(Item::WithinLimits(many));

    const auto item = Start(big);
    EXPECT_EQ(item->GetDownloadState(), Item::kFailed);
    EXPECT_TRUE(Listing(m_target.Path()).empty());
    EXPECT_EQ(m_downloader->Starts(), 0);
}

TEST_F(PasteboardDownloadItemTest, BytesBeyondTheAnnouncedSizeFailTheFile)
{
    m_downloader->Serve(2, std::string(5000, 'x'));
    const auto item = Start(PartnerNode("a.txt", 2, 4096));
    ASSERT_TRUE(Ends(item));
    EXPECT_EQ(item->GetDownloadState(), Item::kFailed);
    EXPECT_TRUE(Listing(m_target.Path()).empty());
    EXPECT_EQ(fs::file_size(m_home.TrashFiles() / "a.txt.rddownload"), 4096U);
}

TEST_F(PasteboardDownloadItemTest, AFileEndingShortOfItsAnnouncedSizeFails)
{
    // The partner ends the item early: a cut file is no finished download.
    m_downloader->Serve(2, std::string(1000, 'x'));
    const auto item = Start(PartnerNode("a.txt", 2, 4096));
    ASSERT_TRUE(Ends(item));
    EXPECT_EQ(item->GetDownloadState(), Item::kFailed);
    EXPECT_EQ(item->DownloadsFinished(), 0U);
    EXPECT_TRUE(Listing(m_target.Path()).empty());
    EXPECT_EQ(fs::file_size(m_home.TrashFiles() / "a.txt.rddownload"), 1000U);
}

TEST_F(PasteboardDownloadItemTest, AFileThatCannotTakeItsFinalNameStaysAndFailsTheItem)
{
    auto root = PartnerNode("docs", 1, std::nullopt);
    root->AddContent(PartnerNode("a.txt", 2, 4));
    m_downloader->Serve(2, "aaaa");
    // The folder moves away while the file downloads: the bytes arrive, the move cannot.
    m_downloader->OnStart([&](uint32_t) { fs::rename(m_target.Path() / "docs", m_target.Path() / "moved"); });
    const auto item = Start(root);
    ASSERT_TRUE(Ends(item));
    EXPECT_EQ(item->GetDownloadState(), Item::kFailed);
    EXPECT_EQ(item->DownloadsFinished(), 0U);
    EXPECT_EQ(item->DownloadsFailed(), 1U);
    EXPECT_EQ(rdtest::ReadFile(m_target.Path() / "moved/a.txt.rddownload"), "aaaa");
    EXPECT_TRUE(m_home.Trashed().empty());
}

TEST_F(PasteboardDownloadItemTest, TheWindowHearsTheSubtitleAndTheEnd)
{
    m_downloader->Serve(2, std::string(10000, 'x'));
    auto item = std::make_shared<Item>(m_downloader->AsDownloader(), PartnerNode("a.txt", 2, 10000), m_target.Path(),
                                       std::make_shared<int>(1));
    std::atomic<int> subtitles{0}, ends{0};
    item->SetObserver([&](Item::Change change) { ++(change == Item::Change::Subtitle ? subtitles : ends); });
    item->StartDownloadOnQueue(m_queue);
    ASSERT_TRUE(Ends(item));
    // The first subtitle, the first piece and the last: the middle piece came within half a second.
    EXPECT_GE(subtitles.load(), 3);
    EXPECT_EQ(ends.load(), 1);
    item->Reset();
    EXPECT_EQ(item->Title(), L"");
    EXPECT_EQ(item->Subtitle(), L"");
}

} // namespace
} // namespace pasteboarddownloaditemtest
