// The clipboard download window as a person sees it on an X display: a row with its icon, title,
// progress bar and cancel button while a file downloads; a click on the cancel button stops the
// download, the partial file goes to the trash and the window closes with its last row.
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
#include <string>

namespace pasteboarddownloadwindowonxvfbtest {
namespace {

namespace fs = std::filesystem;
using Fields = rdtest::LineProgram::Fields;

constexpr const char* kTitle = "Copying files from the partner.";

// Pixels of the square around the point that differ from the colour at `background`.
int DrawnPixels(const rdtest::PpmPicture& picture, int x, int y, int half, uint32_t background)
{
    int drawn = 0;
    for (int v = std::max(0, y - half); v <= std::min(picture.height - 1, y + half); ++v)
        for (int u = std::max(0, x - half); u <= std::min(picture.width - 1, x + half); ++u)
            drawn += picture.Rgb(u, v) != background;
    return drawn;
}

class PasteboardDownloadWindowOnXvfbTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!m_xvfb.Available())
            GTEST_SKIP() << "no X server for the test: " << m_xvfb.Problem();
        m_screen = std::make_unique<rdtest::XvfbScreen>(m_xvfb.Name());
        ASSERT_TRUE(m_screen->Connected());
        fs::create_directories(Target());
        m_program = std::make_unique<rdtest::LineProgram>(
            RD_PASTEBOARD_DOWNLOAD_WINDOW_PATH, m_xvfb.Name(),
            std::vector<std::string>{"RD_PASTE_FOLDER=" + Target().string(), "XDG_DATA_HOME=" + (m_scratch.Path() / "data").string(),
                                     "HOME=" + m_scratch.Path().string()},
            "quit");
        ASSERT_TRUE(m_program->Started());
    }
    fs::path Target() const { return m_scratch.Path() / "Pasted"; }
    fs::path Trash() const { return m_scratch.Path() / "data/Trash/files"; }
    Fields StateOnceIt(const std::function<bool(const Fields&)>& condition)
    {
        Fields state;
        rdtest::Eventually([&] { return condition(state = m_program->Send("state")); }, std::chrono::seconds(30));
        return state;
    }

    rdtest::XvfbServer m_xvfb{"800x600x24"};
    rdtest::ScratchFolder m_scratch;
    std::unique_ptr<rdtest::XvfbScreen> m_screen;
    std::unique_ptr<rdtest::LineProgram> m_program;
};

TEST_F(PasteboardDownloadWindowOnXvfbTest, TheCancelButtonStopsTheDownloadAndTrashesThePartialFile)
{
    m_program->Send("add report.pdf 100000");
    const Fields shown = StateOnceIt([](const Fields& s) { return s.count("window") && s.at("started") == "1" && s.count("cancelx"); });
    ASSERT_EQ(shown.at("rows"), "1");
    ASSERT_EQ(shown.at("visible"), "1");
    const uint64_t window = std::stoull(shown.at("window"));
    ASSERT_TRUE(rdtest::Eventually([&] { return m_screen->WindowViewable(window); }, std::chrono::seconds(30)));
    EXPECT_TRUE(fs::exists(Target() / "report.pdf.rddownload"));

    // The row as drawn: the title's text, the progress bar and the cancel button's icon stand out
    // from the row's background.
    const fs::path picture = m_scratch.Path() / "window.ppm";
    ASSERT_TRUE(rdtest::Eventually([&] {
        return rdtest::RunOnDisplay({RD_WINDOW_PICTURE_PATH, "--display", m_xvfb.Name(), "--name", kTitle, "--out",
                                     picture.string()},
                                    m_xvfb.Name()) == 0;
    }, std::chrono::seconds(30)));
    const auto drawn = rdtest::ReadPpm(picture);
    ASSERT_TRUE(drawn);
    const int cancelX = std::stoi(shown.at("cancelx")), cancelY = std::stoi(shown.at("cancely"));
    ASSERT_LT(cancelX, drawn->width);
    const uint32_t background = drawn->Rgb(3, 3);
    EXPECT_GT(DrawnPixels(*drawn, cancelX, cancelY, 8, background), 20) << "no cancel button";
    EXPECT_GT(DrawnPixels(*drawn, 120, 36, 5, background), 20) << "no progress bar";
    EXPECT_GT(DrawnPixels(*drawn, 26, 29, 16, background), 50) << "no icon";

    ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "mousemove", "--window", std::to_string(window), std::to_string(cancelX),
                                    std::to_string(cancelY), "click", "1"},
                                   m_xvfb.Name()),
              0);
    const Fields ended = StateOnceIt([](const Fields& s) { return s.count("rows") && s.at("rows") == "0" && s.at("visible") == "0"; });
    EXPECT_EQ(ended.at("rows"), "0");
    EXPECT_EQ(ended.at("visible"), "0");
    EXPECT_TRUE(fs::is_empty(Target()));
    ASSERT_TRUE(fs::exists(Trash() / "report.pdf.rddownload"));
    EXPECT_EQ(fs::file_size(Trash() / "report.pdf.rddownload"), 4096U);
    EXPECT_TRUE(rdtest::Eventually([&] { return !m_screen->WindowViewable(window); }, std::chrono::seconds(30)));
}

} // namespace
} // namespace pasteboarddownloadwindowonxvfbtest
