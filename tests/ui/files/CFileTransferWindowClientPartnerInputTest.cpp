// What a hostile controlled partner can make the window client do through the engine's reports:
// the start of a transfer racing its first question, names that differ only in their Unicode
// composition, folders and paths of any length.
#include "core/TextConversion.h"
#include "session/CFileManager.h"
#include "support/FakeDialogViews.h"
#include "ui/files/FileTableEntry.h"
#include "ui/files/FileTransferClientMediator.h"
#include "ui/files/FileTransferWindowClientFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

namespace cfiletransferwindowclientpartnerinputtest {
namespace {

using Box = rdshared::IMessageBox;
using rdclientbase::CFileManager;
using rdclientbase::WIN32_FIND_DATAW;
using rdgui::CFileTransferWindowClient;
using rdgui::FileTableEntry;

class CFileTransferWindowClientPartnerInputTest : public rdtest::FileTransferWindowClientFixture {
protected:
    uint32_t AskExists() { return client->AskFileExists(L"report.doc", 2048, 10, L"", L"", L"C:/data", L"/home/u"); }
    void Listing(const std::wstring& folder)
    {
        auto records = std::make_shared<std::vector<WIN32_FIND_DATAW>>();
        records->push_back(CFileManager::MakeFindData(L"a.txt", false, false, false, 1, 1700000000));
        client->DirectoryReceived(records, 1, folder, nullptr);
    }

    rdtest::ScopedDialogViews views;
};

// The engine asks about the next transfer's first file on its own thread right after it reported
// the start, possibly before the main thread ran that start: "Overwrite all" of the transfer
// before must not answer it.
TEST_F(CFileTransferWindowClientPartnerInputTest, OverwriteAllOfAnEarlierDownloadDoesNotAnswerTheNextOne)
{
    Shown();
    views->answers = {Box::MiscellaneousButton};
    EXPECT_EQ(OnEngineThread([&] { return AskExists(); }), CFileTransferWindowClient::kAnswerOverwrite);
    client->TransferEnded(CFileTransferWindowClient::EndedDownload);
    loop->RunPending();
    ASSERT_EQ(views->boxes.size(), 1u);

    views->answers = {Box::DefaultButton};
    const uint32_t decision = OnEngineThread([&] {
        client->DownloadStarted();
        return AskExists();
    });
    EXPECT_EQ(decision, CFileTransferWindowClient::kAnswerSkip) << "the local file was overwritten unasked";
    EXPECT_EQ(views->boxes.size(), 2u);
}

// A download may leave a file whose name differs from the user's own only in its composition:
// each row names its own file, and deleting one row deletes that file alone.
TEST_F(CFileTransferWindowClientPartnerInputTest, ALocalRowNamesItsOwnFileAndDeletesOnlyThat)
{
    const std::filesystem::path folder = scratch.Path();
    const std::string decomposed = "cafe\xcc\x81.txt";
    const std::string precomposed = "caf\xc3\xa9.txt";
    std::ofstream(folder / decomposed) << "partner's";
    std::ofstream(folder / precomposed) << "user's own";

    Shown();
    client->NavigateToLocalPath(folder.string());
    WaitForLocalEnd(folder.string());
    std::wstring picked;
    std::size_t rows = 0;
    for (const auto& entry : window->Get(window->local)) {
        if (entry.IsNavigateUpwardsEntry())
            continue;
        ++rows;
        if (rdhelper::WStringToUtf8OrEmpty(entry.name) == decomposed)
            picked = entry.name;
    }
    EXPECT_EQ(rows, 2u);
    ASSERT_FALSE(picked.empty()) << "no row names the decomposed file";

    rdgui::FileTransferClientMediator mediator{std::weak_ptr<rdgui::IFileTransferClientWindowOperations>(client)};
    mediator.DeleteLocalFiles({rdhelper::Utf8ToWString(folder.string()) + L"/" + picked});
    EXPECT_FALSE(std::filesystem::exists(folder / decomposed));
    EXPECT_TRUE(std::filesystem::exists(folder / precomposed)) << "another file was deleted";
}

// A folder far longer than any real path would be kept as the partner's start folder, and the
// settings file that holds it would slow every later read: its listing is dropped.
TEST_F(CFileTransferWindowClientPartnerInputTest, AnOverLongPartnerFolderIsNeitherShownNorKept)
{
    Shown();
    const int before = window->Get(window->remoteListings);
    Listing(L"/" + std::wstring(CFileTransferWindowClient::kMaxPartnerFolderLength, L'&'));
    Listing(L"/srv/");
    ASSERT_TRUE(rdtest::Eventually([&] {
        loop->RunPending();
        return window->Get(window->remoteListings) > before;
    }));
    EXPECT_EQ(window->Get(window->remoteListings), before + 1);
    EXPECT_EQ(window->Get(window->remoteDirectory), "/srv/");
    client->CloseWindow();
    loop->RunPending();
    const std::vector<std::wstring> stored = StoredStartFolders();
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(CFileTransferWindowClient::ReadStartDirectories(stored, rdtest::kPartnerId).remote, L"/srv/");
}

// Partner paths outside the listing's records have no length bound of their own; what the window
// shows of them is cut.
TEST_F(CFileTransferWindowClientPartnerInputTest, APartnersPathIsCutInTheLogAndInQuestions)
{
    Shown();
    const std::wstring path = L"C:/" + std::wstring(1 << 20, L'x');
    client->DeleteStarted();
    loop->RunPending();
    client->ItemDeleted(path, 13);
    loop->RunPending();
    std::size_t longest = 0;
    for (const auto& line : window->Get(window->log))
        longest = std::max(longest, line.size());
    EXPECT_GT(longest, 0u);
    EXPECT_LT(longest, 2 * FileTableEntry::kMaxShownLength);

    views->answers = {Box::AlternateButton};
    OnEngineThread([&] { return client->AskRemoteError(path, L"/home/u", 11, 5); });
    ASSERT_FALSE(views->boxes.empty());
    for (const auto& replacement : views->boxes.back().replacements)
        EXPECT_LE(replacement.size(), FileTableEntry::kMaxShownLength);
}

} // namespace
} // namespace cfiletransferwindowclientpartnerinputtest
