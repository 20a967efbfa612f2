// A row of the file box: its progress text and information line, the commands its option bits
// offer, opening a file through the desktop's opener with the path as its one argument, and the
// copy that is told when it fails.
#include "ui/widgets/RDWidgetFileInfoContainer.h"

#include "core/TextConversion.h"
#include "data/FileInfoContainer.h"
#include "platform/DesktopOpener.h"
#include "support/Eventually.h"
#include "support/ScratchFolder.h"
#include "ui/widgets/FileBoxDialogs.h"
#include "ui/widgets/FileBoxFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace rdgui {
namespace fileboxrowtest {

using filebox::FakeController;
using filebox::FakeFile;
namespace fs = rddatatransceiver::FileSharing;

// A file that does not exist yet gives an empty text and no error, which lets a test poll for a
// file another process is still to write.
std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class FileBoxRowTest : public testing::Test {
protected:
    // Leaves the new file's id in the fixture, so that the test can reach the file behind the row;
    // a second call overwrites it. The row's messages go to the fixture's list through this, so
    // the row must not report after the fixture has ended.
    std::shared_ptr<RDWidgetFileInfoContainer> Row(const std::wstring& name, const std::string& folder = "")
    {
        id = files->Add(name, 2048, folder);
        return RDWidgetFileInfoContainer::Create(
            std::make_shared<fs::FileInfoContainer>(files->File(id), files),
            [this](const std::wstring& text) { told.push_back(text); });
    }

    std::shared_ptr<FakeController> files = std::make_shared<FakeController>();
    std::vector<std::wstring> told;
    uint32_t id = 0;
};

TEST_F(FileBoxRowTest, TheProgressTextFollowsTheState)
{
    const auto row = Row(L"a.bin");
    // Stays at 37 for the whole table. The "100%" and the empty text therefore come from the state
    // and not from the progress value.
    files->progress = 37;
    const struct {
        fs::FSFileState state;
        std::wstring load;
    } cases[] = {{fs::FSFileState::Downloading, L"37%"}, {fs::FSFileState::Downloaded, L"100%"},
                 {fs::FSFileState::Available, L""}};
    for (const auto& c : cases) {
        // The row is not told of the change, so Load has to read the state when it is asked.
        files->File(id)->state = int32_t(c.state);
        EXPECT_EQ(row->Load(), c.load);
    }
    // The row's file has 2048 bytes, hence 2 KB, and the fake controller names Anna as its owner.
    EXPECT_EQ(row->Info(), L"2 KB - From Anna");
    EXPECT_EQ(RDWidgetFileInfoContainer::Create(nullptr, {}), nullptr);
}

// Bits 1, 2, 4 and 32 offer one command each, while 8 and 16 both offer opening the file and its
// folder. 63 sets all six bits and so offers all six commands.
TEST_F(FileBoxRowTest, TheOptionBitsOfferTheCommands)
{
    const auto row = Row(L"a.bin");
    const struct {
        uint32_t options;
        std::vector<bool> offered; // remove, download, cancel, open, folder, save
    } cases[] = {
        {0, {false, false, false, false, false, false}}, {1, {true, false, false, false, false, false}},
        {2, {false, true, false, false, false, false}},  {4, {false, false, true, false, false, false}},
        {8, {false, false, false, true, true, false}},   {16, {false, false, false, true, true, false}},
        {32, {false, false, false, false, false, true}}, {63, {true, true, true, true, true, true}},
    };
    for (const auto& c : cases) {
        files->options = c.options;
        row->UpdateMenu();
        // The extra parentheses keep the commas between the braces from being taken as separators
        // of the macro's arguments.
        EXPECT_EQ((std::vector<bool>{row->MenuRemove(), row->MenuDownload(), row->MenuCancel(), row->MenuOpen(),
                                     row->MenuFolder(), row->MenuSave()}),
                  c.offered)
            << c.options;
    }
}

TEST_F(FileBoxRowTest, TheNewsOfItsItemMakesTheRowReadItsValuesAgain)
{
    const auto row = Row(L"a.bin");
    std::vector<uint32_t> changed;
    row->SetChangedCallback([&](uint32_t properties) { changed.push_back(properties); });
    // Set without a call to UpdateMenu, so the open command checked at the end can have come only
    // through Update.
    files->options = 8;
    row->Update(false);
    row->Update(true);
    using R = RDWidgetFileInfoContainer;
    // Two updates give three calls. Update(false) reports the progress text alone; Update(true)
    // reports progress, name and information together, and then the menu in a call of its own.
    EXPECT_EQ(changed, (std::vector<uint32_t>{R::LoadProperty, R::LoadProperty | R::NameProperty | R::InfoProperty,
                                              R::MenuProperty}));
    EXPECT_TRUE(row->MenuOpen());
}

TEST_F(FileBoxRowTest, AFileWhoseNameHoldsQuotesAndShellCharactersOpensAsExactlyThatFile)
{
    rdtest::ScratchFolder folder;
    const std::string name = "a \"b\" 'c' $(touch pwned) `id`; | & > x.txt";
    // The shown name differs from the local one, so an opener given the shown name would fail the
    // comparison below.
    const auto row = Row(L"shown.txt", folder.Path().string());
    files->File(id)->localName = name;
    files->File(id)->state = int32_t(fs::FSFileState::Downloaded);
    std::ofstream(folder.Path() / name) << "content";
    // The opener records its arguments, one a line, after their count.
    const auto opener = folder.Path() / "opener";
    const auto record = folder.Path() / "arguments";
    // The temporary stream closes at the end of the statement. The script must be closed before it
    // is started, as Linux refuses to run a file that is still open for writing.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << record.string() << "'\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    // The opener is static and outlasts this row, while the function refers to local variables. It
    // is taken out again at the end of the test.
    RDWidgetFileInfoContainer::SetOpener(
        [&](const std::string& path) { return rdplatform::StartUrlOpener(opener.string(), path); });

    EXPECT_FALSE(row->Open()); // not offered yet
    files->options = 8;
    row->UpdateMenu();
    ASSERT_TRUE(row->Open());
    // The shell creates the record before it prints into it, so the file may be there and still be
    // empty. Waiting for a line break proves the script ran; the next wait compares the complete
    // text, in which the leading 1 is the argument count.
    ASSERT_TRUE(rdtest::Eventually([&] { return ReadAll(record).find('\n') != std::string::npos; }));
    EXPECT_TRUE(rdtest::Eventually([&] { return ReadAll(record) == "1\n" + (folder.Path() / name).string() + "\n"; }));
    // Whatever is read from here on was written by the second start.
    std::filesystem::remove(record);
    ASSERT_TRUE(row->OpenContainingFolder());
    EXPECT_TRUE(rdtest::Eventually([&] { return ReadAll(record) == "1\n" + folder.Path().string() + "\n"; }));
    // Had a shell expanded the name, its touch command would have left this file, either beside
    // the opened file or in the working directory.
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "pwned"));
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    RDWidgetFileInfoContainer::SetOpener({});
}

// An empty answer stands for a dialog that was cancelled, and it is what the dialogs give until a
// test sets another.
class RecordingDialogs : public IFileBoxDialogs {
public:
    std::deque<std::wstring> ChooseFiles() override { return {}; }
    std::wstring ChooseFolder() override { return folder; }
    std::wstring ChooseSavePath(const std::wstring& name, const std::wstring& start) override
    {
        proposed.push_back(name + L" in " + start);
        return savePath;
    }
    void RequestSignIn(std::function<void(bool)>) override {}
    std::wstring folder;
    std::wstring savePath;
    std::vector<std::wstring> proposed;
};

TEST_F(FileBoxRowTest, ADownloadGoesToTheChosenFolderAndAFailedCopyIsTold)
{
    const auto dialogs = std::make_shared<RecordingDialogs>();
    // The instance is shared by the whole process, so the test resets it at its end.
    FileBoxDialogsInstance.Set(dialogs);
    rdtest::ScratchFolder folder;
    // Only the announced name holds a path. The local copy keeps the fixture's default name, which
    // is why file.txt is written next.
    const auto row = Row(L"../report.txt", folder.Path().string());
    std::ofstream(folder.Path() / "file.txt") << "content";

    // The chosen folder is still empty, so no download may be requested.
    row->DownloadTo();
    EXPECT_TRUE(files->downloads.empty());
    dialogs->folder = L"/tmp/chosen";
    row->DownloadTo();
    EXPECT_EQ(files->downloads, (std::vector<filebox::Download>{{id, "/tmp/chosen", false}}));

    files->options = 32;
    row->UpdateMenu();
    dialogs->savePath = rdhelper::Utf8ToWString((folder.Path() / "copy.txt").string());
    EXPECT_TRUE(row->SaveCopyAs());
    EXPECT_EQ(ReadAll(folder.Path() / "copy.txt"), "content");
    EXPECT_EQ(dialogs->proposed.front(), L"report.txt in " + rdhelper::Utf8ToWString(folder.Path().string()));
    EXPECT_TRUE(told.empty());

    // The folder "missing" does not exist, so the copy fails and the user is told, with the base
    // name and not the announced "../report.txt".
    dialogs->savePath = rdhelper::Utf8ToWString((folder.Path() / "missing" / "copy.txt").string());
    EXPECT_FALSE(row->SaveCopyAs());
    EXPECT_EQ(told, std::vector<std::wstring>{L"A copy of report.txt could not be saved."});
    // Cancelling also returns false but is no failure, so the count of messages stays at one.
    dialogs->savePath.clear();
    EXPECT_FALSE(row->SaveCopyAs());
    EXPECT_EQ(told.size(), 1u);
    FileBoxDialogsInstance.Reset();
}

} // namespace fileboxrowtest
} // namespace rdgui
