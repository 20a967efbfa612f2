// The file transfer window client's life and folder views: the remembered start folders and the
// log line, the binding to the engine, the local roots and listings, the partner's listings, and
// closing once.
#include "data/DataTransceiverClassicalFileTransfer.h"
#include "data/DataTransceiverManagerGUI.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CFileManager.h"
#include "session/CPseudoSocket.h"
#include "session/CServerClientBase.h"
#include "settings/UserSettingsKeys.h"
#include "support/Eventually.h"
#include "support/FakeDialogViews.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"
#include "ui/files/FileTransferWindowClientFixture.h"
#include "ui/files/CFileTransferWindowClient.h"
#include "ui/kit/CMainThreadCall.h"
#include "gui/shell/LocalizedStrings.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <variant>

namespace filetransferwindowclienttest {
namespace {

namespace fs = std::filesystem;
using rdclientbase::CFileManager;
using rdclientbase::WIN32_FIND_DATAW;
using rdgui::CFileTransferWindowClient;
using rdgui::FileIcon;
using rdgui::FileTableEntry;
using Dirs = CFileTransferWindowClient::StartDirectories;

using rdtest::kPartner;

// An entry has the form partner?local|remote. Reading needs an exact partner number and a "|", so
// a damaged entry is passed over and the search goes on to the next one.
TEST(FileTransferStartFoldersTest, AnEntryIsFoundByItsPartnerAndNeedsBothFolders)
{
    // The first entry for 123 has no "|", so the result must come from the later one:
    // L"123?/Users/demo|C:/Temp" gives local /Users/demo and remote C:/Temp. "noMark|x" has no "?"
    // and belongs to no partner.
    const std::vector<std::wstring> stored = {L"42?/tmp|/data", L"123?/a", L"123?/Users/demo|C:/Temp", L"noMark|x"};
    EXPECT_EQ(CFileTransferWindowClient::ReadStartDirectories(stored, 123), (Dirs{L"/Users/demo", L"C:/Temp"}));
    EXPECT_EQ(CFileTransferWindowClient::ReadStartDirectories(stored, 42), (Dirs{L"/tmp", L"/data"}));
    // A partner without an entry gets two empty folders, not an error.
    EXPECT_EQ(CFileTransferWindowClient::ReadStartDirectories(stored, 7), Dirs{});
    // The number is compared as a whole. 1123 ends with the digits 123, yet its entry must not be
    // taken for partner 123's.
    EXPECT_EQ(CFileTransferWindowClient::ReadStartDirectories({L"1123?/x|y"}, 123), Dirs{});
}

// Saving moves the partner to the end of the list, so the order of the entries tells how recently
// each partner was saved. The limit on the list's length relies on this.
TEST(FileTransferStartFoldersTest, SavingReplacesThePartnersFirstEntryAndPutsItLast)
{
    using V = std::vector<std::wstring>;
    const auto save = [](V entries, uint32_t partner, Dirs dirs) {
        return CFileTransferWindowClient::SaveStartDirectories(std::move(entries), partner, dirs);
    };
    // An entry without "|" is still this partner's; other partners' entries stay as they are.
    EXPECT_EQ(save({L"123?/a", L"42?/tmp|/data"}, 123, {L"/home/u", L"C:/"}), (V{L"42?/tmp|/data", L"123?/home/u|C:/"}));
    // Two empty folders are stored as "123?|" and the entry is not left out, so the partner still
    // counts as remembered and reads back as two empty folders.
    EXPECT_EQ(save({L"42?/tmp|/data"}, 123, {L"", L""}), (V{L"42?/tmp|/data", L"123?|"}));
    EXPECT_EQ(save({}, 123, {L"/l", L"/r"}), (V{L"123?/l|/r"}));
}

TEST(FileTransferStartFoldersTest, FoldersWithMarksSurviveAndTheListKeepsTheNewest64)
{
    // Both folders contain the marks that separate the parts of an entry. Joined as they are, they
    // would give 123?/tmp/what?|100%|C:/a|b?c, where the middle "|" can't be told from the others.
    // Saving and reading therefore have to agree on a form that keeps the marks apart; the test
    // checks the round trip, not the stored text.
    const Dirs odd{L"/tmp/what?|100%", L"C:/a|b?c"};
    const auto saved = CFileTransferWindowClient::SaveStartDirectories({}, 123, odd);
    EXPECT_EQ(CFileTransferWindowClient::ReadStartDirectories(saved, 123), odd);

    std::vector<std::wstring> entries;
    // Partners 1 to 64 fill the list exactly to its limit, with partner 1 as the oldest entry.
    for (uint32_t partner = 1; partner <= 64; ++partner)
        entries = CFileTransferWindowClient::SaveStartDirectories(entries, partner, {L"/l", L"/r"});
    // Saving partner 1 again replaces its entry and moves it to the end. The size stays 64, and
    // partner 2 is now the oldest.
    entries = CFileTransferWindowClient::SaveStartDirectories(entries, 1, {L"/again", L"/r"});
    // Partner 999 would be the 65th entry, so the oldest one goes. That is partner 2, not partner
    // 1, because partner 1 was just renewed.
    entries = CFileTransferWindowClient::SaveStartDirectories(entries, 999, {L"/new", L"/r"});
    ASSERT_EQ(entries.size(), 64u);
    EXPECT_EQ(CFileTransferWindowClient::ReadStartDirectories(entries, 2), Dirs{});
    EXPECT_EQ(CFileTransferWindowClient::ReadStartDirectories(entries, 1).local, L"/again");
    EXPECT_EQ(CFileTransferWindowClient::ReadStartDirectories(entries, 999).local, L"/new");
}

TEST(FileTransferStartFoldersTest, ALogLineIsTheTimeAndOneLineOfText)
{
    // Hour, minute and second are each padded to two digits, so 9, 5, 7 becomes 09:05:07.
    EXPECT_EQ(CFileTransferWindowClient::FormatLogLine(L"Copied a.txt.", 9, 5, 7), L"09:05:07 Copied a.txt.\n");
    // The carriage return, the line feed and the right-to-left override U+202E each become one
    // U+FFFD. A file name in the text can then neither start a new log line nor turn the reading
    // direction; the only line break is the one added at the end.
    EXPECT_EQ(CFileTransferWindowClient::FormatLogLine(L"a\r\nb\u202Ec", 23, 59, 0), L"23:59:00 a\uFFFD\uFFFDb\uFFFDc\n");
}

// Builds a listing record as a partner would send it. The base record supplies the name and a
// fixed time of 1700000000 seconds, then attributes and size are overwritten. The size is split in
// two halves, high * 4294967296 + low.
WIN32_FIND_DATAW Record(const std::wstring& name, uint32_t attributes, uint32_t high = 0, uint32_t low = 0)
{
    WIN32_FIND_DATAW data = CFileManager::MakeFindData(name, false, false, false, 0, 1700000000);
    data.dwFileAttributes = attributes;
    data.nFileSizeHigh = high;
    data.nFileSizeLow = low;
    return data;
}

using FileTransferWindowClientTest = rdtest::FileTransferWindowClientFixture;

TEST_F(FileTransferWindowClientTest, TheWindowOpensThePartnersStartFolders)
{
    const fs::path local = scratch.Path() / "demo";
    fs::create_directories(local);
    std::ofstream(local / "a.txt") << "abc";
    // The entry of partner 42 comes first on purpose: opening its folders instead of those of 123
    // would fail the checks below.
    StoreStartFolders({L"42?/tmp|/data", L"123?" + local.wstring() + L"|C:/Temp"});
    Shown();
    // The local listing runs on its own thread, so the table is read only after its end for this
    // folder has been reported.
    WaitForLocalEnd(local.string());
    EXPECT_EQ(window->Get(window->shown), 1);
    // Only the partner's folder is asked for through the engine. The local folder is read on this
    // machine and leaves no request.
    EXPECT_EQ(handler->Requests(), std::vector<std::string>{"list C:/Temp"});
    EXPECT_EQ(client->GetCurrentLocalDirectory(), local.string());
    const auto entries = window->Get(window->local);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, L"a.txt");
    EXPECT_EQ(entries[0].type, FileTableEntry::kTypeFile);
    EXPECT_EQ(entries[0].size, 3u);
    // A local file's icon is looked up by its full path, unlike a partner's file, for which only
    // the extension is used.
    EXPECT_EQ(entries[0].icon, (FileIcon{FileIcon::OfFile, (local / "a.txt").string()}));
    EXPECT_TRUE(entries[0].modificationDate.has_value());
}

// Without an entry, or with a local folder that is gone, the window shows both sides' roots; the
// local roots are exactly "/" and the home folder.
TEST_F(FileTransferWindowClientTest, WithoutAUsableStartFolderBothSidesShowTheirRoots)
{
    // The second case stores a local folder that was never created and an empty remote folder, so
    // both sides have to fall back to the roots.
    for (const std::vector<std::wstring>& stored :
         {std::vector<std::wstring>{}, {L"123?" + (scratch.Path() / "deleted").wstring() + L"|"}}) {
        StoreStartFolders(stored);
        // Events of the previous pass are dropped, since the comparison below covers the whole
        // list.
        window->events.clear();
        Shown();
        WaitForLocalEnd();
        // The two entries are "/" and the home folder. The end carries the listed folder after
        // "end ", and for the roots that is empty.
        EXPECT_EQ(window->Get(window->events), (std::vector<std::string>{"start", "entry", "entry", "end "}));
        const auto roots = window->Get(window->local);
        ASSERT_EQ(roots.size(), 2u);
        EXPECT_EQ(roots[0].name, L"/");
        EXPECT_EQ(roots[0].type, FileTableEntry::kTypeRoot);
        EXPECT_TRUE(roots[0].directory);
        EXPECT_FALSE(roots[0].modificationDate.has_value());
        std::wstring home = rdplatform::Paths::HomeFolder().wstring();
        // The window names the home folder with a closing slash, so the expected name gets one
        // too, unless the path already ends with it.
        if (home.back() != L'/')
            home += L'/';
        EXPECT_EQ(roots[1].name, home);
        EXPECT_EQ(roots[1].type, FileTableEntry::kTypeSpecialFolder);
        EXPECT_FALSE(roots[1].modificationDate.has_value()) << "no date of 1601 for an entry without a time";
        // An empty current folder stands for the view of the roots, on the local side as in the
        // partner's request "list ".
        EXPECT_EQ(client->GetCurrentLocalDirectory(), "");
        EXPECT_EQ(handler->Requests().back(), "list ");
        client->CloseWindow();
    }
}

TEST_F(FileTransferWindowClientTest, ClosingSavesTheFoldersAndRaisesTheEventOnce)
{
    StoreStartFolders({L"42?/tmp|/data"});
    Shown();
    WaitForLocalEnd();
    // This makes C:/Work the partner's current folder without a listing from the engine. The local
    // side still shows its roots, so the entry saved at the close is "123?|C:/Work" with an empty
    // first part.
    client->ShowRemoteDirectory("C:/Work", nullptr, 0);
    client->CloseWindow();
    // The count is taken after the first close, so a second close or a late report that still
    // reached the window would change it.
    const int listings = window->Get(window->remoteListings);
    client->CloseWindow();
    // Reports that come after the close find no window.
    client->DirectoryReceived(nullptr, 0, L"C:/Late", nullptr);
    // Work that the late report may have queued has to run while the client still exists;
    // otherwise the check would prove nothing about it.
    loop->RunPending();
    client.reset();
    EXPECT_EQ(window->Get(window->remoteListings), listings);
    // The closed event came from CloseWindow. Neither the second close nor the destruction of the
    // client may raise it again for session 77.
    EXPECT_EQ(closedSessions, std::vector<uint32_t>{77});
    EXPECT_EQ(StoredStartFolders(), (std::vector<std::wstring>{L"42?/tmp|/data", L"123?|C:/Work"}));
    EXPECT_EQ(window->Get(window->closed), 1);
    EXPECT_FALSE(feature->HasClientInstance());

    // A client whose window never opened leaves the remembered folders as they are.
    client = std::make_shared<CFileTransferWindowClient>(session);
    client.reset();
    EXPECT_EQ(StoredStartFolders(), (std::vector<std::wstring>{L"42?/tmp|/data", L"123?|C:/Work"}));
    // The client without a window still raises the event once when it is destroyed, which adds the
    // second 77, so whoever waits for the end of the session's file transfer hears of it.
    EXPECT_EQ(closedSessions, (std::vector<uint32_t>{77, 77}));
}

TEST_F(FileTransferWindowClientTest, OnlyAFileTransferOnlySessionEndsWithTheWindow)
{
    // Mode 1 stands for a session that does more than transfer files. Its connection has to
    // outlive the window.
    for (const uint32_t mode : {rdshared::CConnectParam::ModeFileTransfer, uint32_t(1)}) {
        const auto own = rdshared::CPseudoSocket::Create();
        // Each pass registers its socket under another number, since the mode is added to the base
        // value.
        own->Register(0x7e570100 + mode);
        session->SetSocket(own);
        params->SetConnectionMode(mode);
        // Socket and mode are already set on the session here, because the close decides by them
        // whether to end the connection.
        Shown()->CloseWindow();
        EXPECT_EQ(own->IsClosed(), mode == rdshared::CConnectParam::ModeFileTransfer) << mode;
        // In the second pass the window leaves the socket open, so the test closes it itself.
        own->Close(false);
    }
}

TEST_F(FileTransferWindowClientTest, TheClientBindsToTheEngineOnce)
{
    client = std::make_shared<CFileTransferWindowClient>(session);
    // A refused call without a manager must not use up the one binding; the next call still
    // succeeds.
    EXPECT_FALSE(client->InitiateSession(kPartner, nullptr));
    EXPECT_TRUE(client->InitiateSession(kPartner, manager));
    EXPECT_FALSE(client->InitiateSession(kPartner, manager));
    // Read after all three calls, so a repeated binding that made further mediators would raise
    // the count above 3.
    EXPECT_EQ(factory->mediators, 3);
    // No window was shown in this test: the binding alone is enough for a request to reach the
    // engine.
    client->NavigateToRemotePath("/x");
    EXPECT_EQ(handler->Requests(), std::vector<std::string>{"list /x"});

    // A manager that has no classical file transfer can't be bound to, even by a fresh client.
    manager->SetClassicalFileTransfer(nullptr);
    EXPECT_FALSE(std::make_shared<CFileTransferWindowClient>(session)->InitiateSession(kPartner, manager));
}

TEST_F(FileTransferWindowClientTest, ThePartnersRootsFillThePathChoices)
{
    Shown();
    auto records = std::make_shared<std::vector<WIN32_FIND_DATAW>>(
        std::vector<WIN32_FIND_DATAW>{Record(L"C:\\", CFileManager::kAttributeVolume),
                                      Record(L"D:\\", CFileManager::kAttributeVolume)});
    // A partner's roots come without a time.
    for (auto& record : *records)
        record.ftLastWriteTime = {};
    // An empty folder name marks the listing as the partner's roots. The report only takes effect
    // in the window once the loop has run.
    client->DirectoryReceived(records, 2, L"", nullptr);
    loop->RunPending();
    // The path choices keep the partner's spelling and order, while the rows below show the same
    // roots with "/" and in the opposite order.
    EXPECT_EQ(window->Get(window->remotePaths), (std::vector<std::string>{"C:\\", "D:\\"}));
    const auto entries = window->Get(window->remote);
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.type, FileTableEntry::kTypeRoot);
        EXPECT_TRUE(entry.root);
        // A zero FILETIME means the start of the year 1601, so it has to be taken as "no time"
        // before it is converted.
        EXPECT_FALSE(entry.modificationDate.has_value()) << "a root has no time, not one of 1601";
    }
    EXPECT_EQ(entries[0].name, L"D:/");
    EXPECT_EQ(entries[1].name, L"C:/");
}

TEST_F(FileTransferWindowClientTest, AFolderListingHasTheUpwardsRowAndEachEntrysValues)
{
    Shown();
    // Three records are passed but the call below counts two. The count decides, so "ignored" must
    // not appear.
    auto records = std::make_shared<std::vector<WIN32_FIND_DATAW>>(std::vector<WIN32_FIND_DATAW>{
        Record(L"report.pdf", CFileManager::kAttributeNormal, 1, 0), Record(L"Sub", CFileManager::kAttributeDirectory),
        Record(L"ignored", 0)});
    client->DirectoryReceived(records, 2, L"C:/data", nullptr);
    loop->RunPending();
    EXPECT_EQ(client->GetCurrentRemoteDirectory(), "C:/data");
    EXPECT_EQ(window->Get(window->remoteDirectory), "C:/data");
    const auto entries = window->Get(window->remote);
    // One upwards row plus the two counted records make three.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(entries[0].IsNavigateUpwardsEntry());
    // The folder stands before the file although it came second in the records.
    EXPECT_EQ(entries[1].name, L"Sub");
    EXPECT_EQ(entries[1].type, GetLocalizedWString(L"IDS_FT_STRING_FOLDER"));
    EXPECT_EQ(entries[1].icon.kind, FileIcon::OfFolder);
    EXPECT_FALSE(entries[1].size.has_value());
    // The high half is 1 and the low half 0, so the size is 1 * 4294967296 + 0. Dropping the high
    // half would show an empty file.
    EXPECT_EQ(entries[2].size, 4294967296u);
    EXPECT_EQ(entries[2].icon, (FileIcon{FileIcon::OfFileType, "pdf"}));
    EXPECT_EQ(entries[2].modificationDate, 1700000000);

    // A refused listing shows the upwards row alone; the caption follows the engine's requests.
    client->DirectoryReceived(nullptr, 0, L"C:/secret", nullptr);
    client->SetRemoteBusy(true);
    loop->RunPending();
    EXPECT_EQ(window->Get(window->remote).size(), 1u);
    EXPECT_EQ(window->Get(window->remoteText), GetLocalizedWString(L"IDS_FT_STRING_REMOTEMACHINEPROCESS"));
}

// A partner's listing whose bytes do not hold the records it counts reaches the window as the
// engine reports it: for the roots, that they are empty (then no records), for a folder, no records.
// The roots' report shows its message and closes the window; neither leaves rows of an earlier
// listing or a part of the broken one in the table.
TEST_F(FileTransferWindowClientTest, AListingThatDoesNotParseShowsItsMessageAndNoPartOfATable)
{
    const rdtest::ScopedDialogViews views;
    // An empty list, not a null pointer: this differs from the refused listing in the test before,
    // and both must be accepted.
    const auto none = std::make_shared<const std::vector<WIN32_FIND_DATAW>>();
    const auto earlier = std::make_shared<std::vector<WIN32_FIND_DATAW>>(
        std::vector<WIN32_FIND_DATAW>{Record(L"a.txt", CFileManager::kAttributeNormal, 0, 10),
                                      Record(L"Sub", CFileManager::kAttributeDirectory)});

    Shown();
    // Both reports are queued before the loop runs, so the empty one has to replace the rows of
    // the first completely.
    client->DirectoryReceived(earlier, 2, L"C:/data", nullptr);
    client->DirectoryReceived(none, 0, L"C:/data", nullptr);
    loop->RunPending();
    const auto entries = window->Get(window->remote);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].IsNavigateUpwardsEntry());
    EXPECT_TRUE(views->boxes.empty());

    client->DirectoryReceived(earlier, 2, L"C:/data", nullptr);
    // The message about the empty roots comes before the listing itself, in the engine's order. It
    // closes the window, so the listing that follows finds none.
    client->RemoteRootEmpty();
    client->DirectoryReceived(none, 0, L"", nullptr);
    loop->RunPending();
    ASSERT_EQ(views->boxes.size(), 1u);
    EXPECT_EQ(views->boxes[0].message, GetLocalizedWString(L"IDS_FT_STOPPED_BY_ACCESS_DENIED"));
    EXPECT_EQ(views->boxes[0].title, GetLocalizedWString(L"IDS_FT_STOPPED"));
    EXPECT_EQ(window->Get(window->closed), 1);
    EXPECT_FALSE(client->HasWindow());
    // The three rows are the upwards row, a.txt and Sub of the earlier listing. They stay because
    // nothing was written to the table after the close.
    EXPECT_EQ(window->Get(window->remote).size(), 3u) << "the empty roots came after the close";
    EXPECT_TRUE(window->Get(window->remotePaths).empty());
}

TEST_F(FileTransferWindowClientTest, AFolderThatCannotBeListedIsLoggedAndBecomesCurrent)
{
    Shown();
    WaitForLocalEnd();
    // A plain file serves as the folder that can't be listed, so the failure does not depend on
    // access rights, which a privileged user would pass.
    const fs::path file = scratch.Path() / "not-a-folder";
    std::ofstream(file) << "x";
    client->NavigateToLocalPath(file.string());
    // A failed listing also reports its end, with the path that was asked for; without that this
    // wait would run out.
    WaitForLocalEnd(file.string());
    const auto log = window->Get(window->log);
    ASSERT_EQ(log.size(), 1u);
    // The text is searched for and not compared whole, because the line begins with the time of
    // day.
    EXPECT_NE(log[0].find(GetLocalizedWString(L"IDS_FT_MSG_FOLDER_ACCESS_DENIED")), std::wstring::npos);
    // The failed path is still kept as the current folder, with an empty table, and the former
    // folder does not come back.
    EXPECT_EQ(client->GetCurrentLocalDirectory(), file.string());
    EXPECT_TRUE(window->Get(window->local).empty());
}

TEST_F(FileTransferWindowClientTest, ASecondLocalFolderStopsTheFirstListing)
{
    Shown();
    WaitForLocalEnd();
    const fs::path big = scratch.Path() / "big";
    const fs::path small = scratch.Path() / "small";
    fs::create_directories(big);
    fs::create_directories(small);
    // So many files make it likely that the first listing is still running when the second folder
    // is asked for.
    for (int i = 0; i < 2000; ++i)
        std::ofstream(big / ("f" + std::to_string(i)));
    std::ofstream(small / "only");
    window->events.clear();
    client->NavigateToLocalPath(big.string());
    client->NavigateToLocalPath(small.string());
    WaitForLocalEnd(small.string());
    const auto events = window->Get(window->events);
    // Entries of the big folder may have arrived before the switch, so only the events from the
    // last "start" on are compared. The reverse iterator's base() is one past the element found,
    // hence the - 1 below.
    const auto lastStart = std::find(events.rbegin(), events.rend(), "start");
    // After the last start there may be one entry and the end of the small folder. Any late entry
    // of the big one would appear here.
    EXPECT_EQ(std::vector<std::string>(lastStart.base() - 1, events.end()),
              (std::vector<std::string>{"start", "entry", "end " + small.string()}));
    EXPECT_EQ(client->GetCurrentLocalDirectory(), small.string());
}

// The session shows the window from its command thread: the main thread makes and shows it while
// that thread waits, and the partner's roots are asked for afterwards.
TEST_F(FileTransferWindowClientTest, AnotherThreadShowsTheWindowThroughTheMainThread)
{
    client = std::make_shared<CFileTransferWindowClient>(session);
    ASSERT_TRUE(client->InitiateSession(kPartner, manager));
    std::thread::id shownOn;
    std::thread caller;
    // Started once the loop runs: a call before that is never run, as the client intends.
    loop->Post([&] {
        caller = std::thread([&] {
            client->ShowWindow();
            shownOn = std::this_thread::get_id();
            // Posted only after ShowWindow has returned. The loop must keep running until then,
            // since the calling thread waits for work that the main thread does.
            loop->Post([&] { loop->Quit(); });
        });
    });
    loop->Run();
    // The join comes before shownOn is read, so the other thread's write to it is complete.
    caller.join();
    loop->RunPending();
    EXPECT_EQ(window->Get(window->shown), 1);
    // Proves that the call really came from another thread and so took the way through the main
    // thread.
    EXPECT_NE(shownOn, std::this_thread::get_id());
    EXPECT_TRUE(client->IsWindowVisible());
    EXPECT_EQ(handler->Requests(), std::vector<std::string>{"list "});
}

} // namespace
} // namespace filetransferwindowclienttest
