// Storing a finished recording: the silent store's numbered names and its fall-back to the
// temporary file's folder, and the interactive store's predefined folder, save panel, error boxes
// and discard question, on a fake save panel and fake boxes.
#include "screen/StoreSessionFileHelper.h"

#include "core/TextConversion.h"
#include "support/FakeDialogViews.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace storesessionfilehelpertest {
namespace {

namespace fs = std::filesystem;
using rdgui::StoreSessionFileHelper;
using Button = rdshared::IMessageBox::MessageBoxButton;

const std::wstring kSilentName = L"Office_2014-05-03 09.07%1%.rds";
const std::wstring kName = L"Office_2014-05-03 09.07.rds";

std::wstring W(const fs::path& path)
{
    return rdhelper::Utf8ToWString(path.string());
}

std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class StoreSessionFileHelperTest : public ::testing::Test {
protected:
    StoreSessionFileHelperTest()
    {
        fs::create_directory(temporaryFolder);
        std::ofstream(temporary) << "recording";
    }

    StoreSessionFileHelper::Parameters Parameters(const std::wstring& name, const fs::path& directory) const
    {
        return {W(temporary), name, directory.empty() ? std::wstring() : W(directory)};
    }
    // The names in a folder, each with its content.
    static std::map<std::string, std::string> Contents(const fs::path& folder)
    {
        std::map<std::string, std::string> contents;
        for (const auto& entry : fs::directory_iterator(folder))
            contents[entry.path().filename().string()] = Read(entry.path());
        return contents;
    }

    rdtest::ScratchFolder scratch;
    fs::path temporaryFolder = scratch.Path() / "private";
    fs::path temporary = temporaryFolder / "RondelmarkSession 2014-05-03 09.07.05.tmp.rds";
    fs::path storage = scratch.Path() / "storage";
    rdtest::ScopedDialogViews views;
};

TEST_F(StoreSessionFileHelperTest, SilentStoreTakesTheFirstFreeNumber)
{
    EXPECT_EQ(StoreSessionFileHelper::NumberedName(kSilentName, 0), kName);
    EXPECT_EQ(StoreSessionFileHelper::NumberedName(kSilentName, 2), L"Office_2014-05-03 09.07 (2).rds");
    EXPECT_EQ(StoreSessionFileHelper::NumberedName(L"50%1%_x%1%.rds", 1), L"50%1%_x (1).rds");

    fs::create_directory(storage);
    std::ofstream(storage / "Office_2014-05-03 09.07.rds") << "first";
    std::ofstream(storage / "Office_2014-05-03 09.07 (1).rds") << "second";
    StoreSessionFileHelper::StoreSessionFileSilently(Parameters(kSilentName, storage));
    EXPECT_EQ(Contents(storage), (std::map<std::string, std::string>{{"Office_2014-05-03 09.07.rds", "first"},
                                                                      {"Office_2014-05-03 09.07 (1).rds", "second"},
                                                                      {"Office_2014-05-03 09.07 (2).rds", "recording"}}));
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_TRUE(views->boxes.empty());
}

TEST_F(StoreSessionFileHelperTest, SilentStoreFallsBackToTheTemporaryFilesFolder)
{
    struct Case {
        const char* what;
        std::function<fs::path()> storageDirectory;
        fs::path storedIn;
    };
    const fs::path file = scratch.Path() / "a-file";
    std::ofstream(file) << "not a folder";
    const Case cases[] = {
        {"no storage folder", [] { return fs::path(); }, temporaryFolder},
        {"a regular file", [&] { return file; }, temporaryFolder},
        {"a missing folder, made", [&] { return storage; }, storage},
        {"a folder below a missing one", [&] { return scratch.Path() / "missing" / "deeper"; }, temporaryFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(temporary) << "recording";
        StoreSessionFileHelper::StoreSessionFileSilently(Parameters(kSilentName, c.storageDirectory()));
        EXPECT_EQ(Read(c.storedIn / "Office_2014-05-03 09.07.rds"), "recording");
        EXPECT_FALSE(fs::exists(temporary));
        fs::remove(c.storedIn / "Office_2014-05-03 09.07.rds");
    }
    EXPECT_EQ(Read(file), "not a folder");
}

TEST_F(StoreSessionFileHelperTest, InteractiveStoreIntoAPredefinedFolderTriesTwiceAndKeepsTheFile)
{
    fs::create_directory(storage);
    StoreSessionFileHelper::StoreSessionFileInteractively(Parameters(kName, storage));
    EXPECT_EQ(Read(storage / kName), "recording");
    EXPECT_TRUE(views->boxes.empty());

    // The name is taken now, and the move never replaces: two error boxes, the file stays.
    std::ofstream(temporary) << "second recording";
    StoreSessionFileHelper::StoreSessionFileInteractively(Parameters(kName, storage));
    const std::wstring target = W(storage / kName);
    ASSERT_EQ(views->boxes.size(), 2u);
    for (const rdtest::ShownBox& box : views->boxes) {
        EXPECT_EQ(box.title, L"IDS_ERROR");
        EXPECT_EQ(box.message, L"IDS_SP_ERROR_SAVE_FAILED");
        EXPECT_EQ(box.replacements, (std::vector<std::wstring>{target, W(temporary)}));
        EXPECT_EQ(box.buttons, (std::map<int, std::wstring>{{0, L"IDS_OK"}}));
    }
    EXPECT_EQ(Read(temporary), "second recording");
    EXPECT_EQ(Read(storage / kName), "recording");
    EXPECT_TRUE(views->panels.empty());
}

TEST_F(StoreSessionFileHelperTest, CancelledSavePanelAsksWhetherToDiscard)
{
    struct Case {
        const char* what;
        std::vector<Button> answers;
        std::vector<std::optional<std::wstring>> panelAnswers;
        size_t panels;
        bool temporaryKept;
        bool stored;
    };
    const std::wstring chosen = W(storage / "chosen.rds");
    fs::create_directory(storage);
    const Case cases[] = {
        {"discard", {rdshared::IMessageBox::DefaultButton}, {std::nullopt}, 1, false, false},
        {"back to the panel", {rdshared::IMessageBox::AlternateButton}, {std::nullopt, chosen}, 2, false, true},
        {"no answer keeps it", {rdshared::IMessageBox::NoButton}, {std::nullopt}, 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(temporary) << "recording";
        fs::remove(storage / "chosen.rds");
        views->boxes.clear();
        views->panels.clear();
        views->answers.assign(c.answers.begin(), c.answers.end());
        views->panelAnswers.assign(c.panelAnswers.begin(), c.panelAnswers.end());

        StoreSessionFileHelper::StoreSessionFileInteractively(Parameters(kName, {}));
        ASSERT_EQ(views->panels.size(), c.panels);
        EXPECT_EQ(views->panels[0].defaultName, kName);
        EXPECT_EQ(views->panels[0].directory, L"");
        EXPECT_EQ(views->panels[0].fileTypes, (std::vector<std::wstring>{L"rds"}));
        ASSERT_EQ(views->boxes.size(), 1u);
        const rdtest::ShownBox& question = views->boxes[0];
        EXPECT_EQ(question.title, L"IDS_ATTENTION");
        EXPECT_EQ(question.message, L"IDS_SESSREC_CANCEL_SAVE");
        EXPECT_EQ(question.replacements, (std::vector<std::wstring>{kName}));
        EXPECT_EQ(question.buttons, (std::map<int, std::wstring>{{0, L"IDS_DISCARD"}, {1, L"IDS_CANCEL"}}));
        EXPECT_EQ(question.focus, 0);
        EXPECT_EQ(fs::exists(temporary), c.temporaryKept);
        EXPECT_EQ(fs::exists(storage / "chosen.rds"), c.stored);
    }
}

TEST_F(StoreSessionFileHelperTest, AFailedMoveToTheChosenPathIsShownOnceAndKeepsTheFile)
{
    views->panelAnswers.push_back(W(scratch.Path() / "no-such-folder" / "chosen.rds"));
    StoreSessionFileHelper::StoreSessionFileInteractively(Parameters(kName, {}));
    ASSERT_EQ(views->boxes.size(), 1u);
    EXPECT_EQ(views->boxes[0].message, L"IDS_SP_ERROR_SAVE_FAILED2");
    EXPECT_EQ(views->boxes[0].replacements, (std::vector<std::wstring>{W(scratch.Path() / "no-such-folder" / "chosen.rds")}));
    EXPECT_EQ(Read(temporary), "recording");
}

} // namespace
} // namespace storesessionfilehelpertest
