// The control panel's window as an X server without a window manager holds it, shown by the tests'
// panel program on an Xvfb: at the top right of the screen or of the work area, without frame,
// a utility window above others on every desktop; minimised to its strip at the edge and back.
#include "support/Eventually.h"
#include "support/LineProgram.h"
#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>


namespace qtcontrolpanelonxvfbtest {
namespace {

using Fields = rdtest::LineProgram::Fields;

// The panel program on one display, a command and its answer at a time.
class PanelProgram : public rdtest::LineProgram {
public:
    explicit PanelProgram(const std::string& display) : LineProgram(RD_HOST_PANEL_PROGRAM_PATH, display) {}
};

class QtControlPanelOnXvfbTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!m_xvfb.Available())
            GTEST_SKIP() << "no X server for the test: " << m_xvfb.Problem();
        m_screen = std::make_unique<rdtest::XvfbScreen>(m_xvfb.Name());
        ASSERT_TRUE(m_screen->Connected());
    }
    // The program starts after the test has set up the screen.
    uint64_t Show()
    {
        m_program = std::make_unique<PanelProgram>(m_xvfb.Name());
        EXPECT_TRUE(m_program->Started());
        const Fields shown = m_program->Send("show");
        EXPECT_EQ(shown.count("window"), 1U);
        if (shown.count("window") == 0 || shown.at("window") == "-")
            return 0;
        EXPECT_EQ(shown.at("visible"), "1");
        return std::stoull(shown.at("window"));
    }

    // The server applies the panel's new geometry, and maps or unmaps it, a moment after the
    // program answers; on a loaded machine that moment can be long.
    std::vector<int> FrameOnceItIs(uint64_t window, const std::vector<int>& expected)
    {
        std::vector<int> frame;
        rdtest::Eventually([&] { return (frame = m_screen->WindowFrame(window)) == expected; },
                           std::chrono::seconds(30));
        return frame;
    }

    rdtest::XvfbServer m_xvfb{"800x600x24"};
    std::unique_ptr<rdtest::XvfbScreen> m_screen;
    std::unique_ptr<PanelProgram> m_program;
};

TEST_F(QtControlPanelOnXvfbTest, TheShownPanelIsAFramelessUtilityAtTheTopRightAboveAllOnEveryDesktop)
{
    const uint64_t window = Show();
    ASSERT_NE(window, 0U);
    EXPECT_TRUE(rdtest::Eventually([&] { return m_screen->WindowViewable(window); }, std::chrono::seconds(30)));
    EXPECT_EQ(FrameOnceItIs(window, {519, 0, 281, 121}), std::vector<int>({519, 0, 281, 121}));
    const auto states = m_screen->AtomProperty(window, "_NET_WM_STATE");
    for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY"})
        EXPECT_EQ(std::count(states.begin(), states.end(), state), 1) << state;
    EXPECT_EQ(m_screen->Property32(window, "_NET_WM_DESKTOP"), (std::vector<uint32_t>{0xFFFFFFFF}));
    const auto types = m_screen->AtomProperty(window, "_NET_WM_WINDOW_TYPE");
    EXPECT_NE(std::find(types.begin(), types.end(), "_NET_WM_WINDOW_TYPE_UTILITY"), types.end());
    // Motif hints: the decorations (third field, flagged by bit 1) are none.
    const auto motif = m_screen->Property32(window, "_MOTIF_WM_HINTS");
    ASSERT_GE(motif.size(), 3U);
    EXPECT_TRUE(motif[0] & 2U);
    EXPECT_EQ(motif[2], 0U);

    EXPECT_EQ(m_program->Send("minimize").at("minimized"), "1");
    EXPECT_EQ(FrameOnceItIs(window, {774, 0, 26, 121}), std::vector<int>({774, 0, 26, 121}));
    EXPECT_EQ(m_program->Send("restore").at("minimized"), "0");
    EXPECT_EQ(FrameOnceItIs(window, {519, 0, 281, 121}), std::vector<int>({519, 0, 281, 121}));
    EXPECT_EQ(m_program->Send("hide").at("visible"), "0");
    EXPECT_TRUE(rdtest::Eventually([&] { return !m_screen->WindowViewable(window); }, std::chrono::seconds(30)));
}

TEST_F(QtControlPanelOnXvfbTest, ThePanelDocksAtTheRightEdgeOfTheWorkArea)
{
    m_screen->SetWorkArea(0, 30, 700, 500);
    const uint64_t window = Show();
    ASSERT_NE(window, 0U);
    EXPECT_EQ(FrameOnceItIs(window, {419, 30, 281, 121}), std::vector<int>({419, 30, 281, 121}));
    m_program->Send("minimize");
    EXPECT_EQ(FrameOnceItIs(window, {674, 30, 26, 121}), std::vector<int>({674, 30, 26, 121}));
}

} // namespace
} // namespace qtcontrolpanelonxvfbtest
