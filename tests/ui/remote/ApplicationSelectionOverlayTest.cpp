// The application-selection overlays as the X server holds them, shown by the tests' overlay
// program on an Xvfb: one per screen over its frame, frameless, above others on every desktop,
// its window listed once in "GrabExcludeWindowNrList" while shown and gone from it on release.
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

namespace applicationselectionoverlaytest {
namespace {

// The overlay program on one display, a command and its answer at a time.
class OverlayProgram : public rdtest::LineProgram {
public:
    explicit OverlayProgram(const std::string& display)
        : LineProgram(RD_OVERLAY_PROGRAM_PATH, display, {"QT_QPA_PLATFORM=xcb"}, "quit")
    {
    }
};

class ApplicationSelectionOverlayTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!m_xvfb.Available())
            GTEST_SKIP() << "no X server for the test: " << m_xvfb.Problem();
        m_screen = std::make_unique<rdtest::XvfbScreen>(m_xvfb.Name());
        m_program = std::make_unique<OverlayProgram>(m_xvfb.Name());
        ASSERT_TRUE(m_screen->Connected());
        ASSERT_TRUE(m_program->Started());
    }

    rdtest::XvfbServer m_xvfb{"800x600x24"};
    std::unique_ptr<rdtest::XvfbScreen> m_screen;
    std::unique_ptr<OverlayProgram> m_program;
};

using Fields = std::map<std::string, std::string>;

Fields Shown(const std::string& id, const std::string& size, bool visible)
{
    return {{"windows", id}, {"list", id}, {"sizes", size}, {"visible", visible ? "1" : "0"}, {"selecting", "1"}};
}

TEST_F(ApplicationSelectionOverlayTest, AScreenIsCoveredAboveEverythingOnEveryDesktopAndLeftOutOfTheCapture)
{
    // Made, the overlay has no window on the server yet, and nothing is left out of the capture.
    EXPECT_EQ(m_program->Send("screens"),
              (Fields{{"windows", "-"}, {"list", ""}, {"sizes", "800x600"}, {"visible", "0"}, {"selecting", "1"}}));
    const Fields shown = m_program->Send("start");
    ASSERT_NE(shown.count("windows"), 0U);
    const std::string id = shown.at("windows");
    ASSERT_NE(id, "-");
    EXPECT_EQ(shown, Shown(id, "800x600", true));
    const uint64_t window = std::stoull(id);
    EXPECT_TRUE(m_screen->WindowViewable(window));
    const auto states = m_screen->AtomProperty(window, "_NET_WM_STATE");
    for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY"})
        EXPECT_EQ(std::count(states.begin(), states.end(), state), 1) << state;
    EXPECT_EQ(m_screen->Property32(window, "_NET_WM_DESKTOP"), (std::vector<uint32_t>{0xFFFFFFFF}));
    // Motif hints: the decorations (third field, flagged by bit 1) are none.
    const auto motif = m_screen->Property32(window, "_MOTIF_WM_HINTS");
    ASSERT_GE(motif.size(), 3U);
    EXPECT_TRUE(motif[0] & 2U);
    EXPECT_EQ(motif[2], 0U);

    // Shown again, the window stands in the list once.
    EXPECT_EQ(m_program->Send("show-again").at("list"), id);
    // Stopped, it is hidden and stays listed until the selection goes; then it leaves the list
    // and the server.
    EXPECT_EQ(m_program->Send("stop"), Shown(id, "800x600", false));
    EXPECT_FALSE(m_screen->WindowViewable(window));
    // Started again, the same window shows and stands in the list once.
    EXPECT_EQ(m_program->Send("start"), Shown(id, "800x600", true));
    EXPECT_TRUE(m_screen->WindowViewable(window));
    EXPECT_EQ(m_program->Send("release"),
              (Fields{{"windows", ""}, {"list", ""}, {"sizes", ""}, {"visible", ""}, {"selecting", ""}}));
    EXPECT_FALSE(m_screen->WindowExists(window));
}

TEST_F(ApplicationSelectionOverlayTest, AClickPicksTheTestWindowsProcessAndNotTheOverlaysOwn)
{
    const uint64_t editor = m_screen->ShowWindow(100, 100, 200, 150, 0, 0xff0000);
    m_screen->SetWindowOwner(editor, 4242, "Editor");
    const uint64_t own = m_screen->ShowWindow(400, 100, 200, 150, 0, 0x0000ff);
    m_screen->SetWindowOwner(own, uint32_t(m_program->Pid()), "Rondelmark");
    m_program->Send("screens");
    ASSERT_EQ(m_program->Send("start").at("selecting"), "1");
    // Into the program's own window: the click ends selecting and picks nothing.
    m_screen->ClickAt(450, 150);
    Fields picked;
    EXPECT_TRUE(rdtest::Eventually([&] { return (picked = m_program->Send("picked"))["selecting"] == "0"; }));
    EXPECT_EQ(picked, (Fields{{"pid", "0"}, {"selecting", "0"}}));
    // Started anew, the overlay takes the pointer again and the editor's window picks its process.
    ASSERT_EQ(m_program->Send("start").at("selecting"), "1");
    m_screen->ClickAt(150, 150);
    EXPECT_TRUE(rdtest::Eventually([&] { return (picked = m_program->Send("picked"))["selecting"] == "0"; }));
    EXPECT_EQ(picked, (Fields{{"pid", "4242"}, {"selecting", "0"}}));
}

TEST_F(ApplicationSelectionOverlayTest, AnOverlayForNoScreenHasNoSizeAndIsStillLeftOut)
{
    m_program->Send("nowhere");
    const Fields shown = m_program->Send("start");
    ASSERT_NE(shown.count("windows"), 0U);
    const std::string id = shown.at("windows");
    EXPECT_EQ(shown, Shown(id, "0x0", true));
    EXPECT_TRUE(m_screen->WindowExists(std::stoull(id)));
    EXPECT_EQ(m_program->Send("release").at("list"), "");
}

} // namespace
} // namespace applicationselectionoverlaytest
