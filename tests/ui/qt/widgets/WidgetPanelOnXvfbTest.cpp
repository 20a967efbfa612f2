// The widget frame as a person uses it on an X display, in the tests' program widget_panel (a host
// panel with two sample widgets): a click on a header collapses and expands the widget, the menu
// button opens the widget's menu, a widget dragged out of the panel and dropped on the desktop opens
// its window at the drop point less the grab offset, kept out of the capture, and comes back when
// that window closes; the screen shows the panel as the program draws it.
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

namespace widgetpanelonxvfbtest {
namespace {

namespace fs = std::filesystem;
using Fields = rdtest::LineProgram::Fields;
using Point = std::pair<int, int>;

Point ParsePoint(const std::string& text)
{
    const auto comma = text.find(',');
    return {std::stoi(text.substr(0, comma)), std::stoi(text.substr(comma + 1))};
}

class WidgetPanelOnXvfbTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!m_xvfb.Available())
            GTEST_SKIP() << "no X server for the test: " << m_xvfb.Problem();
        m_screen = std::make_unique<rdtest::XvfbScreen>(m_xvfb.Name());
        ASSERT_TRUE(m_screen->Connected());
        m_program = std::make_unique<rdtest::LineProgram>(
            RD_WIDGET_PANEL_PATH, m_xvfb.Name(),
            std::vector<std::string>{"HOME=" + m_scratch.Path().string(),
                                     "XDG_CONFIG_HOME=" + (m_scratch.Path() / "config").string(),
                                     "XDG_STATE_HOME=" + (m_scratch.Path() / "state").string()},
            "quit");
        ASSERT_TRUE(m_program->Started());
        m_shown = StateOnceIt([](const Fields& s) { return s.count("panel") && s.at("panel") != "-"; });
        ASSERT_TRUE(rdtest::Eventually([&] { return m_screen->WindowViewable(std::stoull(m_shown.at("panel"))); },
                                       std::chrono::seconds(30)));
    }
    Fields StateOnceIt(const std::function<bool(const Fields&)>& condition, const std::string& command = "state")
    {
        Fields state;
        rdtest::Eventually([&] { return condition(state = m_program->Send(command)); }, std::chrono::seconds(30));
        return state;
    }
    int Mouse(std::vector<std::string> words)
    {
        words.insert(words.begin(), "xdotool");
        return rdtest::RunOnDisplay(words, m_xvfb.Name());
    }
    int ClickAt(Point at)
    {
        return Mouse({"mousemove", std::to_string(at.first), std::to_string(at.second), "click", "1"});
    }
    int MoveTo(Point at) { return Mouse({"mousemove", std::to_string(at.first), std::to_string(at.second)}); }

    rdtest::XvfbServer m_xvfb{"1024x768x24"};
    rdtest::ScratchFolder m_scratch;
    std::unique_ptr<rdtest::XvfbScreen> m_screen;
    std::unique_ptr<rdtest::LineProgram> m_program;
    Fields m_shown;
};

TEST_F(WidgetPanelOnXvfbTest, AClickOnTheHeaderCollapsesAndExpandsAndTheMenuButtonOpensTheMenu)
{
    ASSERT_EQ(m_shown.at("f1.expanded"), "1");
    ASSERT_EQ(ClickAt(ParsePoint(m_shown.at("f1.header"))), 0);
    const Fields collapsed = StateOnceIt([](const Fields& s) { return s.at("f1.expanded") == "0"; });
    EXPECT_EQ(collapsed.at("f1.expanded"), "0");
    EXPECT_EQ(collapsed.at("f1.height"), "27");
    // The second widget moved up under the collapsed one.
    EXPECT_LT(ParsePoint(collapsed.at("f2.header")).second, ParsePoint(m_shown.at("f2.header")).second);
    // Elsewhere on the header: a second click on the same spot so soon is a double click, which
    // does not toggle.
    const Point header = ParsePoint(collapsed.at("f1.header"));
    ASSERT_EQ(ClickAt({header.first + 60, header.second}), 0);
    EXPECT_EQ(StateOnceIt([](const Fields& s) { return s.at("f1.expanded") == "1"; }).at("f1.expanded"), "1");

    const Fields now = m_program->Send("state");
    ASSERT_EQ(ClickAt(ParsePoint(now.at("f2.menu"))), 0);
    const Fields menu = StateOnceIt([](const Fields& s) { return s.at("menu") != "-"; });
    EXPECT_EQ(menu.at("menu"), "Show_the_greeting|---|More|---|Close_Second_sample");
}

TEST_F(WidgetPanelOnXvfbTest, AWidgetDroppedOnTheDesktopOpensAtTheDropPointLessTheGrabOffsetAndComesBackOnClose)
{
    const Point press = ParsePoint(m_shown.at("f1.header"));
    const Point frame = ParsePoint(m_shown.at("f1.frame"));
    const Point drop{200, 500};
    ASSERT_EQ(MoveTo(press), 0);
    ASSERT_EQ(Mouse({"mousedown", "1"}), 0);
    // Steps past the drag distance start the drag; the moves that follow carry it.
    for (int step = 1; step <= 3 && m_program->Send("state").at("f1.dragging") != "1"; ++step)
        ASSERT_EQ(MoveTo({press.first - 8 * step, press.second + 8 * step}), 0);
    ASSERT_EQ(StateOnceIt([](const Fields& s) { return s.at("f1.dragging") == "1"; }).at("f1.dragging"), "1");
    ASSERT_EQ(MoveTo({drop.first + 5, drop.second + 5}), 0);
    ASSERT_EQ(MoveTo(drop), 0);
    ASSERT_EQ(Mouse({"mouseup", "1"}), 0);

    const Fields out = StateOnceIt([](const Fields& s) { return s.at("f1.window") != "-"; });
    ASSERT_NE(out.at("f1.window"), "-") << "no standalone window opened";
    const Point at = ParsePoint(out.at("f1.at"));
    EXPECT_NEAR(at.first, drop.first - (press.first - frame.first), 1);
    EXPECT_NEAR(at.second, drop.second - (press.second - frame.second), 1);
    // The window's X ID is in the capture's exclusion list.
    EXPECT_NE(("," + out.at("excluded") + ",").find("," + out.at("f1.window") + ","), std::string::npos)
        << out.at("excluded");
    const uint64_t window = std::stoull(out.at("f1.window"));
    ASSERT_TRUE(rdtest::Eventually([&] { return m_screen->WindowViewable(window); }, std::chrono::seconds(30)));

    // Closed as a window manager's close button does: the widget goes back into the panel.
    ASSERT_EQ(rdtest::RunOnDisplay({RD_WINDOW_PICTURE_PATH, "--display", m_xvfb.Name(), "--name", "First sample",
                                    "--close"},
                                   m_xvfb.Name()),
              0);
    const Fields back = StateOnceIt([](const Fields& s) { return s.at("f1.window") == "-" && s.at("excluded") == "-"; });
    EXPECT_EQ(back.at("f1.window"), "-");
    EXPECT_EQ(back.at("excluded"), "-");
    EXPECT_EQ(back.at("f1.frame"), m_shown.at("f1.frame"));
}

TEST_F(WidgetPanelOnXvfbTest, TheScreenShowsThePanelAsTheProgramDrawsIt)
{
    const fs::path drawn = m_scratch.Path() / "drawn.ppm";
    const fs::path screen = m_scratch.Path() / "screen.ppm";
    int wrong = -1;
    // A mapped window may not be painted yet: taken again until both agree.
    EXPECT_TRUE(rdtest::Eventually([&] {
        m_program->Send("picture " + drawn.string());
        if (rdtest::RunOnDisplay({RD_WINDOW_PICTURE_PATH, "--display", m_xvfb.Name(), "--name", "Session control",
                                  "--out", screen.string()},
                                 m_xvfb.Name()) != 0)
            return false;
        const auto expected = rdtest::ReadPpm(drawn);
        const auto seen = rdtest::ReadPpm(screen);
        if (!expected || !seen || seen->width != expected->width || seen->height != expected->height)
            return false;
        wrong = 0;
        for (int y = 0; y < expected->height; ++y)
            for (int x = 0; x < expected->width; ++x)
                wrong += seen->Rgb(x, y) != expected->Rgb(x, y);
        return wrong == 0;
    }, std::chrono::seconds(30))) << wrong << " pixels of the screen differ from the panel's drawing";
}

} // namespace
} // namespace widgetpanelonxvfbtest
