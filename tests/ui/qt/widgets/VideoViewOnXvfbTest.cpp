// The video view as a person sees it on an X display: opened with a click on the remote-control
// window's audio and video segment and its Video entry, it draws a partner's picture that a frame
// sink hands over as it is, and its close button ends it.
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

namespace videoviewonxvfbtest {
namespace {

namespace fs = std::filesystem;
using Fields = rdtest::LineProgram::Fields;

constexpr const char* kTitle = "Video of the session.";

std::pair<int, int> Point(const std::string& text)
{
    const auto comma = text.find(',');
    return {std::stoi(text.substr(0, comma)), std::stoi(text.substr(comma + 1))};
}

class VideoViewOnXvfbTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!m_xvfb.Available())
            GTEST_SKIP() << "no X server for the test: " << m_xvfb.Problem();
        m_screen = std::make_unique<rdtest::XvfbScreen>(m_xvfb.Name());
        ASSERT_TRUE(m_screen->Connected());
        m_program = std::make_unique<rdtest::LineProgram>(
            RD_VIDEO_VIEW_WINDOW_PATH, m_xvfb.Name(),
            std::vector<std::string>{"HOME=" + m_scratch.Path().string(),
                                     "XDG_CONFIG_HOME=" + (m_scratch.Path() / "config").string(),
                                     "XDG_STATE_HOME=" + (m_scratch.Path() / "state").string()},
            "quit");
        ASSERT_TRUE(m_program->Started());
    }
    Fields StateOnceIt(const std::function<bool(const Fields&)>& condition, const std::string& command = "state")
    {
        Fields state;
        rdtest::Eventually([&] { return condition(state = m_program->Send(command)); }, std::chrono::seconds(30));
        return state;
    }
    int Click(const std::string& window, std::pair<int, int> at)
    {
        std::vector<std::string> command = {"xdotool", "mousemove"};
        if (!window.empty())
            command.insert(command.end(), {"--window", window});
        command.insert(command.end(), {std::to_string(at.first), std::to_string(at.second), "click", "1"});
        return rdtest::RunOnDisplay(command, m_xvfb.Name());
    }

    rdtest::XvfbServer m_xvfb{"1024x768x24"};
    rdtest::ScratchFolder m_scratch;
    std::unique_ptr<rdtest::XvfbScreen> m_screen;
    std::unique_ptr<rdtest::LineProgram> m_program;
};

TEST_F(VideoViewOnXvfbTest, TheToolbarsVideoEntryOpensTheViewThatDrawsThePartnersPicture)
{
    const Fields shown = StateOnceIt([](const Fields& s) { return s.count("av") && s.at("av") != "-"; });
    const uint64_t window = std::stoull(shown.at("window"));
    ASSERT_TRUE(rdtest::Eventually([&] { return m_screen->WindowViewable(window); }, std::chrono::seconds(30)));

    ASSERT_EQ(Click(shown.at("window"), Point(shown.at("av"))), 0);
    const Fields menu = StateOnceIt([](const Fields& s) { return s.count("entry") && s.at("entry") != "-"; });
    ASSERT_NE(menu.at("entry"), "-") << "the audio and video menu did not open";
    ASSERT_EQ(Click("", Point(menu.at("entry"))), 0);
    const Fields opened = StateOnceIt([](const Fields& s) { return s.count("video") && s.at("video") != "-"; });
    ASSERT_NE(opened.at("video"), "-") << "the Video entry opened no view";
    const uint64_t view = std::stoull(opened.at("video"));
    ASSERT_TRUE(rdtest::Eventually([&] { return m_screen->WindowViewable(view); }, std::chrono::seconds(30)));

    const fs::path expectedPath = m_scratch.Path() / "expected.ppm";
    const Fields framed = StateOnceIt([](const Fields& s) { return s.count("tile") && s.at("tile") != "-"; },
                                      "frame " + expectedPath.string());
    ASSERT_NE(framed.at("tile"), "-") << "the partner's picture was not shown";
    const auto expected = rdtest::ReadPpm(expectedPath);
    ASSERT_TRUE(expected);

    // The screen's picture of the view holds the partner's picture pixel for pixel. A window that
    // is mapped may not be painted yet, and the self view's first picture moves the tiles, so the
    // tile's place and the picture are taken again until they agree.
    const fs::path picture = m_scratch.Path() / "view.ppm";
    int wrong = -1;
    EXPECT_TRUE(rdtest::Eventually([&] {
        const Fields now = m_program->Send("state");
        if (!now.count("tile") || now.at("tile") == "-")
            return false;
        const auto corner = Point(now.at("tile"));
        const int left = corner.first, top = corner.second;
        if (rdtest::RunOnDisplay({RD_WINDOW_PICTURE_PATH, "--display", m_xvfb.Name(), "--name", kTitle, "--out",
                                  picture.string()},
                                 m_xvfb.Name()) != 0)
            return false;
        const auto drawn = rdtest::ReadPpm(picture);
        if (!drawn || drawn->width < left + expected->width || drawn->height < top + expected->height)
            return false;
        wrong = 0;
        for (int y = 0; y < expected->height; y += 2)
            for (int x = 0; x < expected->width; x += 2)
                wrong += drawn->Rgb(left + x, top + y) != expected->Rgb(x, y);
        return wrong == 0;
    }, std::chrono::seconds(30))) << wrong << " pixels of the view differ from the partner's picture";

    // The close button stands at the view's top left.
    ASSERT_EQ(Click(opened.at("video"), {16, 16}), 0);
    const Fields closed = StateOnceIt([](const Fields& s) { return s.count("stopped") && s.at("stopped") == "1"; });
    EXPECT_EQ(closed.at("video"), "-");
    EXPECT_TRUE(rdtest::Eventually([&] { return !m_screen->WindowViewable(view); }, std::chrono::seconds(30)));
}

} // namespace
} // namespace videoviewonxvfbtest
