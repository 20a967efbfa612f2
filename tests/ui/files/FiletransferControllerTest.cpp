// The window controller checks the user's selection before it hands an operation to the
// mediator, asks before deleting and for a new folder's name, navigates by the path fields and
// buttons, keeps a local listing in the order the client made it and cuts a huge table.
#include "ui/files/FiletransferController.h"

#include "support/FakeFileTransferMediator.h"
#include "ui/files/FileTableEntry.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/RDFoundation.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace filetransfercontrollertest {
namespace {

using rdgui::FileTableEntry;
using rdgui::FileTableSide;
using Call = rdtest::FakeFileTransferMediator::Call;

class FakeWidgets : public rdgui::IFiletransferWindowWidgets {
public:
    std::vector<std::size_t> selected[2];
    std::vector<std::wstring> errors;
    std::vector<Question> questions;
    std::vector<std::wstring> prompts;
    bool answer = true;
    std::optional<std::wstring> text;
    int appends = 0;
    int statusChanges = 0;

    void Show() override {}
    void Raise() override {}
    void Close() override {}
    bool IsVisible() const override { return true; }
    void AppendLog(const std::wstring&) override {}
    void BeginReset(FileTableSide) override {}
    void EndReset(FileTableSide) override {}
    void BeginAppend(FileTableSide, std::size_t, std::size_t) override { ++appends; }
    void EndAppend(FileTableSide) override {}
    void BeginReorder(FileTableSide) override {}
    void EndReorder(FileTableSide) override {}
    void PathChanged(FileTableSide) override {}
    void StatusChanged(FileTableSide) override { ++statusChanges; }
    void RemoteTextChanged() override {}
    std::vector<std::size_t> SelectedRows(FileTableSide side) const override { return selected[int(side)]; }
    void ShowError(const std::wstring& message) override { errors.push_back(message); }
    void Ask(const Question& question, std::function<void(bool)> done) override
    {
        questions.push_back(question);
        done(answer);
    }
    void AskText(const std::wstring& prompt, std::function<void(std::optional<std::wstring>)> done) override
    {
        prompts.push_back(prompt);
        done(text);
    }
    std::shared_ptr<rdshared::IMessageBox> NewSheet() override { return nullptr; }
};

FileTableEntry Entry(const std::wstring& name, bool directory = false, bool root = false)
{
    FileTableEntry entry;
    entry.name = name;
    entry.type = directory ? L"Folder" : FileTableEntry::kTypeFile;
    entry.directory = directory;
    entry.root = root;
    if (!directory)
        entry.size = 1;
    return entry;
}

class FiletransferControllerTest : public testing::Test {
protected:
    FiletransferControllerTest()
    {
        auto owned = std::make_unique<FakeWidgets>();
        widgets = owned.get();
        controller->AttachWidgets(std::move(owned));
    }

    // Fills a table (sorted by name, ".." first) and selects rows by name, in that order.
    void Fill(FileTableSide side, const std::vector<FileTableEntry>& entries)
    {
        if (side == FileTableSide::Remote) {
            // The client adds ".." to a folder's listing.
            std::vector<FileTableEntry> listing{FileTableEntry::NavigateUpwardsEntry()};
            listing.insert(listing.end(), entries.begin(), entries.end());
            controller->FoundRemoteFiles(listing, "C:/Temp");
            return;
        }
        controller->LocalFindStart();
        for (const FileTableEntry& entry : entries)
            controller->FoundLocalFileItem(entry);
        controller->LocalFindEnd("/home/demo");
    }
    void Select(FileTableSide side, const std::vector<std::wstring>& names)
    {
        const auto& table = controller->Table(side);
        widgets->selected[int(side)].clear();
        for (const std::wstring& name : names)
            for (std::size_t row = 0; row < table.RowCount(); ++row)
                if (table.Entry(row).name == name)
                    widgets->selected[int(side)].push_back(row);
    }

    std::shared_ptr<rdtest::FakeFileTransferMediator> mediator = std::make_shared<rdtest::FakeFileTransferMediator>();
    std::shared_ptr<rdgui::FiletransferController> controller =
        std::make_shared<rdgui::FiletransferController>(mediator);
    FakeWidgets* widgets = nullptr;
};

TEST_F(FiletransferControllerTest, UploadLeavesOutDotDotAndDrivesWithOneMessageEachAndSendsTheRest)
{
    Fill(FileTableSide::Local, {Entry(L"a.txt"), Entry(L"docs", true)});
    Select(FileTableSide::Local, {L"..", L"docs", L"a.txt"});
    controller->Upload();
    EXPECT_EQ(widgets->errors, std::vector<std::wstring>{rdgui::TLC(L"IDS_FT_NO_DRIVES_TRANSFER")});
    EXPECT_EQ(mediator->Calls("Upload"), (std::vector<Call>{{"Upload", {L"docs", L"a.txt"}}}));

    // A download names folders with a slash and makes the local target first.
    Fill(FileTableSide::Remote, {Entry(L"C:/", true, true), Entry(L"dir", true), Entry(L"r.bin")});
    Select(FileTableSide::Remote, {L"dir", L"r.bin", L"C:/"});
    widgets->errors.clear();
    controller->Download();
    EXPECT_EQ(mediator->Calls("CreateLocal"), (std::vector<Call>{{"CreateLocal", {L"/home/demo"}}}));
    EXPECT_EQ(mediator->Calls("Download"), (std::vector<Call>{{"Download", {L"dir/", L"r.bin"}}}));
    EXPECT_EQ(widgets->errors.size(), 1u);
}

TEST_F(FiletransferControllerTest, ATransferWithoutSelectionOrFolderShowsItsMessageAndSendsNothing)
{
    Fill(FileTableSide::Local, {Entry(L"a.txt")});
    struct Case {
        bool select;
        std::wstring local;
        std::wstring remote;
        const wchar_t* message;
    };
    // In the order the checks run: each case fails only its own check.
    const Case cases[] = {{false, L"", L"", L"IDS_FT_EMPTY_LOCAL_SELECTION"},
                          {true, L"", L"", L"IDS_FT_INVALID_REMOTE_SELECTION"},
                          {true, L"", L"C:/Temp", L"IDS_FT_EMPTY_LOCAL_DESTINATION"}};
    for (const Case& c : cases) {
        Select(FileTableSide::Local, c.select ? std::vector<std::wstring>{L"a.txt"} : std::vector<std::wstring>{});
        mediator->localDirectory = c.local;
        mediator->remoteDirectory = c.remote;
        widgets->errors.clear();
        controller->Upload();
        EXPECT_EQ(widgets->errors, std::vector<std::wstring>{rdgui::TLC(c.message)}) << c.message;
    }
    EXPECT_TRUE(mediator->Calls("Upload").empty());
}

TEST_F(FiletransferControllerTest, ANewFolderNameOfMoreThan255CharactersIsRefused)
{
    mediator->localDirectory = L"/home/demo";
    widgets->text = std::wstring(256, L'n');
    controller->NewFolder(FileTableSide::Local);
    EXPECT_EQ(widgets->errors, std::vector<std::wstring>{L"Folder name is too long."});
    EXPECT_EQ(widgets->prompts, std::vector<std::wstring>{rdgui::TLC(L"IDS_FT_TOOLTIP_NEW_FOLDER")});
    EXPECT_TRUE(mediator->Calls("CreateLocal").empty());

    // 255 are taken: the folder is made in the current folder and the table refreshed.
    widgets->text = std::wstring(255, L'n');
    controller->NewFolder(FileTableSide::Local);
    EXPECT_EQ(mediator->Calls("CreateLocal"), (std::vector<Call>{{"CreateLocal", {L"/home/demo/" + *widgets->text}}}));
    EXPECT_EQ(mediator->Calls("NavigateLocal"), (std::vector<Call>{{"NavigateLocal", {L"/home/demo"}}}));

    // The partner's side gets the name alone; a refused local folder is not refreshed; cancel does nothing.
    controller->NewFolder(FileTableSide::Remote);
    EXPECT_EQ(mediator->Calls("CreateRemote"), (std::vector<Call>{{"CreateRemote", {*widgets->text}}}));
    mediator->createResult = false;
    controller->NewFolder(FileTableSide::Local);
    widgets->text.reset();
    controller->NewFolder(FileTableSide::Local);
    EXPECT_EQ(mediator->Calls("CreateLocal").size(), 2u);
    EXPECT_EQ(mediator->Calls("NavigateLocal").size(), 1u);
}

TEST_F(FiletransferControllerTest, DeletingAsksWithTheCountAndSkipsDotDotAndDrives)
{
    Fill(FileTableSide::Local, {Entry(L"/", true, true), Entry(L"a.txt"), Entry(L"docs", true)});
    Select(FileTableSide::Local, {L"..", L"/"});
    controller->DeleteSelected(FileTableSide::Local);
    EXPECT_TRUE(widgets->questions.empty()) << "nothing to delete asks nothing";

    Select(FileTableSide::Local, {L"..", L"a.txt", L"docs"});
    widgets->answer = false;
    controller->DeleteSelected(FileTableSide::Local);
    ASSERT_EQ(widgets->questions.size(), 1u);
    EXPECT_EQ(widgets->questions[0].message, L"Do you want to delete the 2 selected items?");
    EXPECT_EQ(widgets->questions[0].confirm, rdgui::TLC(L"IDS_DELETE"));
    EXPECT_TRUE(mediator->Calls("DeleteLocal").empty());

    widgets->answer = true;
    controller->DeleteSelected(FileTableSide::Local);
    EXPECT_EQ(mediator->Calls("DeleteLocal"), (std::vector<Call>{{"DeleteLocal", {L"/home/demo/a.txt", L"/home/demo/docs"}}}));
    EXPECT_EQ(mediator->Calls("NavigateLocal").size(), 1u) << "refreshed after success";
    mediator->deleteResult = false;
    controller->DeleteSelected(FileTableSide::Local);
    EXPECT_EQ(mediator->Calls("NavigateLocal").size(), 1u) << "not refreshed after a failure";

    Fill(FileTableSide::Remote, {Entry(L"r.bin")});
    Select(FileTableSide::Remote, {L"r.bin"});
    controller->DeleteSelected(FileTableSide::Remote);
    EXPECT_EQ(mediator->Calls("DeleteRemote"), (std::vector<Call>{{"DeleteRemote", {L"r.bin"}}}));
}

TEST_F(FiletransferControllerTest, NavigationByButtonsPathFieldsAndDoubleClick)
{
    struct Case {
        const char* what;
        std::function<void()> act;
        std::vector<Call> navigations;
    };
    Fill(FileTableSide::Local, {Entry(L"docs", true), Entry(L"a.txt")});
    Fill(FileTableSide::Remote, {Entry(L"//", true), Entry(L"sub", true)});
    const Case cases[] = {
        {"local up from a root lists the roots", [&] { mediator->localDirectory = L"/"; controller->Up(FileTableSide::Local); },
         {{"NavigateLocal", {L""}}}},
        {"local up", [&] { mediator->localDirectory = L"/home/demo/"; controller->Up(FileTableSide::Local); },
         {{"NavigateLocal", {L"/home"}}}},
        {"remote up strips the last component", [&] { mediator->remoteDirectory = L"C:/Temp"; controller->Up(FileTableSide::Remote); },
         {{"NavigateRemote", {L"C:"}}}},
        {"home", [&] { controller->Home(FileTableSide::Remote); }, {{"NavigateRemote", {L""}}}},
        {"the current folder typed again", [&] { controller->PathEntered(FileTableSide::Local, mediator->localDirectory); }, {}},
        {"another folder typed", [&] { controller->PathEntered(FileTableSide::Remote, L"D:/x"); }, {{"NavigateRemote", {L"D:/x"}}}},
        {"a file opens nothing", [&] { Select(FileTableSide::Local, {L"a.txt"}); controller->OpenSelected(FileTableSide::Local); }, {}},
        {"a folder", [&] { mediator->localDirectory = L"/home/demo"; Select(FileTableSide::Local, {L"docs", L"a.txt"}); controller->OpenSelected(FileTableSide::Local); },
         {{"NavigateLocal", {L"/home/demo/docs"}}}},
        {"..", [&] { Select(FileTableSide::Remote, {L".."}); controller->OpenSelected(FileTableSide::Remote); },
         {{"NavigateRemote", {L"C:"}}}},
        {"the partner's // entry", [&] { Select(FileTableSide::Remote, {L"//"}); controller->OpenSelected(FileTableSide::Remote); },
         {{"NavigateRemote", {L"//"}}}},
    };
    for (const Case& c : cases) {
        mediator->calls.clear();
        c.act();
        EXPECT_EQ(mediator->calls, c.navigations) << c.what;
    }
}

// A main thread that runs what is posted only when the test says so.
class SteppedLoop : public rdgui::IMainThreadLoop {
public:
    void Post(std::function<void()> function) override { queue.push_back(std::move(function)); }
    bool IsLoopThread() const override { return onLoop; }
    bool IsRunning() const override { return true; }
    int RunAll()
    {
        int steps = 0;
        onLoop = true;
        while (!queue.empty()) {
            auto next = std::move(queue.front());
            queue.pop_front();
            next();
            ++steps;
        }
        onLoop = false;
        return steps;
    }
    std::deque<std::function<void()>> queue;
    bool onLoop = false;
};

TEST_F(FiletransferControllerTest, ALocalListingArrivesInBatchesInTheOrderTheClientMadeIt)
{
    auto loop = std::make_shared<SteppedLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    const std::size_t count = 2 * rdgui::FiletransferController::kBatchSize + 5;
    controller->LocalFindStart();
    for (std::size_t i = 0; i < count; ++i)
        controller->FoundLocalFileItem(Entry(L"old" + std::to_wstring(i)));
    // A second listing starts before the main thread has shown the first.
    controller->LocalFindStart();
    controller->FoundLocalFileItem(Entry(L"new"));
    controller->LocalFindEnd("/second");
    const int steps = loop->RunAll();
    rdgui::CMainThreadCall::SetLoop(nullptr);

    EXPECT_GE(steps, 3) << "one step per batch";
    const auto& table = controller->Table(FileTableSide::Local);
    ASSERT_EQ(table.RowCount(), 2u);
    EXPECT_EQ(table.Entry(0).name, L"..");
    EXPECT_EQ(table.Entry(1).name, L"new");
    EXPECT_EQ(controller->PathValue(FileTableSide::Local), L"/second");
    EXPECT_TRUE(mediator->Calls("NavigateLocal").empty()) << "the folder the client set is not listed again";
}

TEST_F(FiletransferControllerTest, ATableShowsAtMost100000RowsAndSaysHowManyItCut)
{
    std::vector<FileTableEntry> entries;
    for (int i = 0; i < 100005; ++i)
        entries.push_back(Entry(L"f" + std::to_wstring(i)));
    Fill(FileTableSide::Local, entries);
    EXPECT_EQ(controller->Table(FileTableSide::Local).RowCount(), 100000u);
    // ".." takes one row.
    EXPECT_EQ(controller->StatusText(FileTableSide::Local),
              L"6 more entries are not shown: a table shows at most 100000 entries.");
    EXPECT_GT(widgets->statusChanges, 0);

    controller->FoundRemoteFiles(entries, "C:/big");
    EXPECT_EQ(controller->Table(FileTableSide::Remote).RowCount(), 100000u);
    EXPECT_EQ(controller->StatusText(FileTableSide::Remote),
              L"5 more entries are not shown: a table shows at most 100000 entries.");

    Fill(FileTableSide::Local, {Entry(L"one")});
    EXPECT_EQ(controller->StatusText(FileTableSide::Local), L"") << "a new listing starts uncut";
}

TEST(FileTableEntryTextTest, PartnerTextBecomesOnePlainLineOfTheSameLength)
{
    const std::wstring longName(600, L'x');
    const struct {
        std::wstring text;
        std::wstring shown;
    } cases[] = {
        {L"a\r\nb", L"a\uFFFD\uFFFDb"},
        {L"evil\u202Etxt.exe", L"evil\uFFFDtxt.exe"},
        {L"\u2066iso\u2069\u200F\u061C", L"\uFFFDiso\uFFFD\uFFFD\uFFFD"},
        {L"tab\tesc\x1b" L"nel\x85" L"ls\u2028", L"tab\uFFFDesc\uFFFDnel\uFFFDls\uFFFD"},
        {longName, longName},
        {L"Grüße.txt", L"Grüße.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileTableEntry::OneLine(c.text), c.shown);
}

} // namespace
} // namespace filetransfercontrollertest
