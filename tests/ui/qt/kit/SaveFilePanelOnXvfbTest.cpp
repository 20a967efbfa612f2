// The save-file panel as a person sees it on an X display: shown window-modal over its window,
// drawn, its tool buttons with icons and tooltips; a typed name confirmed with Return is saved in
// the folder with the allowed type's suffix, and Escape leaves the name as it was.
#include "support/DisplayTool.h"
#include "support/Eventually.h"
#include "support/LineProgram.h"
#include "support/PpmPicture.h"
#include "support/ScratchFolder.h"
#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace savefilepanelonxvfbtest {
namespace {

namespace fs = std::filesystem;
using Fields = rdtest::LineProgram::Fields;

constexpr const char* kTitle = "Choose where to save the file.";

class SaveFilePanelOnXvfbTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!m_xvfb.Available())
            GTEST_SKIP() << "no X server for the test: " << m_xvfb.Problem();
        m_screen = std::make_unique<rdtest::XvfbScreen>(m_xvfb.Name());
        ASSERT_TRUE(m_screen->Connected());
        fs::create_directories(Folder());
        m_program = std::make_unique<rdtest::LineProgram>(
            RD_SAVE_FILE_PANEL_PATH, m_xvfb.Name(),
            std::vector<std::string>{"HOME=" + m_scratch.Path().string(),
                                     "XDG_CONFIG_HOME=" + (m_scratch.Path() / "config").string()},
            "quit");
        ASSERT_TRUE(m_program->Started());
    }
    fs::path Folder() const { return m_scratch.Path() / "recordings"; }
    Fields StateOnceIt(const std::function<bool(const Fields&)>& condition)
    {
        Fields state;
        rdtest::Eventually([&] { return condition(state = m_program->Send("state")); }, std::chrono::seconds(30));
        return state;
    }
    // Shows the panel for "session" and waits until it is on the screen with its keyboard focus.
    Fields ShowPanel()
    {
        m_program->Send("show session " + Folder().string() + " rec");
        const Fields shown = StateOnceIt([](const Fields& s) { return s.count("panel") && s.at("panel") != "-"; });
        const uint64_t panel = std::stoull(shown.at("panel"));
        EXPECT_TRUE(rdtest::Eventually([&] { return m_screen->WindowViewable(panel); }, std::chrono::seconds(30)));
        EXPECT_EQ(rdtest::RunOnDisplay({"xdotool", "windowfocus", shown.at("panel")}, m_xvfb.Name()), 0);
        return shown;
    }
    void Keys(const std::vector<std::string>& words)
    {
        std::vector<std::string> command = {"xdotool", "sleep", "0.3"};
        command.insert(command.end(), words.begin(), words.end());
        ASSERT_EQ(rdtest::RunOnDisplay(command, m_xvfb.Name()), 0);
    }

    rdtest::XvfbServer m_xvfb{"1024x768x24"};
    rdtest::ScratchFolder m_scratch;
    std::unique_ptr<rdtest::XvfbScreen> m_screen;
    std::unique_ptr<rdtest::LineProgram> m_program;
};

TEST_F(SaveFilePanelOnXvfbTest, ATypedNameConfirmedIsSavedInTheFolderWithTheAllowedSuffix)
{
    const Fields shown = ShowPanel();
    EXPECT_EQ(shown.at("modality"), "window");
    EXPECT_EQ(shown.at("title"), "1");
    EXPECT_GT(std::stoi(shown.at("buttons")), 0);
    EXPECT_EQ(shown.at("unlabelled"), "0");

    // The panel as drawn: its fields, lists and buttons, not a blank window. A window that is
    // mapped may not be painted yet, so the picture is taken again until it is.
    const fs::path picture = m_scratch.Path() / "panel.ppm";
    std::size_t colourCount = 0;
    EXPECT_TRUE(rdtest::Eventually([&] {
        if (rdtest::RunOnDisplay({RD_WINDOW_PICTURE_PATH, "--display", m_xvfb.Name(), "--name", kTitle, "--out",
                                  picture.string()},
                                 m_xvfb.Name()) != 0)
            return false;
        const auto drawn = rdtest::ReadPpm(picture);
        if (!drawn)
            return false;
        std::set<uint32_t> colours;
        for (int y = 0; y < drawn->height; y += 4)
            for (int x = 0; x < drawn->width; x += 4)
                colours.insert(drawn->Rgb(x, y));
        colourCount = colours.size();
        return colourCount > 8;
    }, std::chrono::seconds(30))) << colourCount << " colours in the panel's picture";

    Keys({"key", "ctrl+a", "type", "--delay", "40", "firsttake"});
    Keys({"key", "Return"});
    const Fields done = StateOnceIt([](const Fields& s) { return s.at("result") != "pending"; });
    EXPECT_EQ(done.at("result"), "1");
    EXPECT_EQ(done.at("path"), (Folder() / "firsttake.rec").string());
    EXPECT_EQ(done.at("panel"), "-");
}

TEST_F(SaveFilePanelOnXvfbTest, EscapeCancelsAndLeavesTheNameAsItWas)
{
    ShowPanel();
    Keys({"key", "Escape"});
    const Fields done = StateOnceIt([](const Fields& s) { return s.at("result") != "pending"; });
    EXPECT_EQ(done.at("result"), "0");
    EXPECT_EQ(done.at("path"), "session");
}

} // namespace
} // namespace savefilepanelonxvfbtest
