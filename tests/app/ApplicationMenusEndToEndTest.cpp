// The application's menus as a person reaches them: a right click into the built program's main
// window opens them, About Rondelmark opens the about window whose ID line a person copies as
// the plain number, Preferences… opens the preferences window with the logging preference, and
// Quit Rondelmark ends the program in order with exit code 0. Keys go to the open menu, which
// holds the keyboard, so no window manager is needed.
#include "app/AccountWindowsAtDisplay.h"
#include "app/MainWindowAtDisplay.h"
#include "ui/kit/AboutWindowGeometry.h"
#include "support/DisplayTool.h"
#include "support/Eventually.h"
#include "support/ProgramProcess.h"
#include "support/ScratchFolder.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#if defined(RD_PROGRAM_PATH)

namespace applicationmenustest {
namespace {

using rdtest::ProgramProcess;

// The preferences window's title: that of the pane it shows, the general one when it opens.
constexpr const char* kPreferencesTitle = "General";
constexpr const char* kAboutTitle = "About Rondelmark";

// A right click at that point of the main window, the pointer out of the menu's way, then the keys
// through the menu. The window's own actions come first (its Quit), then the application and Help
// menus.
void ChooseFromContextMenu(const std::string& display, int x, int y, const std::vector<std::string>& keys)
{
    const std::string title = std::string("^") + rdtest::MainWindowAtDisplay::kTitle + "$";
    ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "search", "--sync", "--name", title, "windowfocus", "--sync", "%1"},
                                   display),
              0);
    ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "search", "--name", title, "mousemove", "--window", "%1", "--sync",
                                    std::to_string(x), std::to_string(y), "click", "3", "mousemove", "790", "590"},
                                   display),
              0);
    for (const std::string& key : keys)
        ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "sleep", "0.3", "key", key}, display), 0) << key;
}

bool WindowShown(const std::string& display, const std::string& title)
{
    return rdtest::Eventually(
        [&] { return rdtest::RunOnDisplay({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, display) == 0; },
        ProgramProcess::kWaitLimit);
}

TEST(ApplicationMenusEndToEndTest, TheWindowsMenuOpensTheAboutWindowAndThePreferencesAndQuits)
{
    rdtest::XvfbServer display;
    if (!display.Available())
        GTEST_SKIP() << display.Problem();
    rdtest::ScratchFolder home(ProgramProcess::HomeParent());
    ProgramProcess::Options options;
    options.display = display.Name();
    options.environment = {"QT_QPA_PLATFORM=xcb"};
    ProgramProcess program(RD_PROGRAM_PATH, home.Path(), {"-IPC_Port_Service", "0"}, options);
    ASSERT_TRUE(program.WaitForLog("AppDelegate: finished launching")) << program.Output();
    ASSERT_TRUE(rdtest::MainWindowAtDisplay::Shown(display.Name())) << program.Output();

    // The application menu's first item: the about window. Its ID line, selected with a triple
    // click, is this computer's ID as a plain number.
    ASSERT_NO_FATAL_FAILURE(ChooseFromContextMenu(display.Name(), 40, 20, {"Down", "Down", "Right", "Return"}));
    ASSERT_TRUE(WindowShown(display.Name(), kAboutTitle)) << program.Output();
    const std::string select =
        std::string("w=$(xdotool search --onlyvisible --name '^") + kAboutTitle + "$' | head -1); [ -n \"$w\" ] && " +
        "xdotool mousemove --window $w " + std::to_string(rdgui::aboutwindow::kWidth / 2) + " " +
        std::to_string(rdgui::aboutwindow::kIdCenterY) + " click --repeat 3 --delay 60 1";
    ASSERT_EQ(rdtest::RunOnDisplay({"sh", "-c", select}, display.Name()), 0);
    std::string id;
    EXPECT_TRUE(rdtest::Eventually([&] {
        id = rdtest::accountwindows::SelectionText(display.Name(), home.Path(), false);
        return !id.empty();
    })) << program.Output();
    EXPECT_TRUE(!id.empty() && id.find_first_not_of("-0123456789") == std::string::npos) << "'" << id << "'";

    // Then the preferences, below About.
    ASSERT_NO_FATAL_FAILURE(
        ChooseFromContextMenu(display.Name(), 40, 20, {"Down", "Down", "Right", "Down", "Return"}));
    EXPECT_TRUE(WindowShown(display.Name(), kPreferencesTitle)) << program.Output();

    // Its last item quits. Without a window manager the preferences window lies over the main
    // window's corner, so the click goes below and right of it.
    ASSERT_NO_FATAL_FAILURE(
        ChooseFromContextMenu(display.Name(), 345, 140, {"Down", "Down", "Right", "Up", "Return"}));
    EXPECT_EQ(program.WaitForExit(), 0) << program.Output();
    EXPECT_EQ(program.SanitizerReport(), "");
    EXPECT_TRUE(program.FindInLog("applicationShouldTerminate")) << program.Output();
}

} // namespace
} // namespace applicationmenustest

#endif
