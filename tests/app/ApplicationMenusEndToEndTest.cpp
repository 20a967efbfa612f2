// The application's menus as a person reaches them: a right click into the built program's main
// window opens them, Preferences… opens the preferences window with the logging preference, and
// Quit Rondelmark ends the program in order with exit code 0. Keys go to the open menu, which
// holds the keyboard, so no window manager is needed.
#include "app/MainWindowAtDisplay.h"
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

TEST(ApplicationMenusEndToEndTest, TheWindowsMenuOpensThePreferencesAndQuits)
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

    // The application menu, then its first item that works: About is disabled.
    ASSERT_NO_FATAL_FAILURE(ChooseFromContextMenu(display.Name(), 40, 20, {"Down", "Down", "Right", "Return"}));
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
