// Another monitor picked in the monitors submenu of B's view menu reaches A: P has two monitors
// (made with xrandr --setmonitor), A's desktop process shows B the main one, and turns its capture
// to the second once B picks it; B's view follows to the second monitor's size and picture, and
// B's pointer over it moves P's on that monitor.
#include "app/MainWindowAtDisplay.h"
#include "app/RemoteControlRun.h"
#include "app/RoutedPrograms.h"
#include "app/ScreenPictureAtDisplay.h"
#include "support/DisplayTool.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH)

namespace monitorswitchendtoendtest {
namespace {

namespace fs = std::filesystem;
using rdtest::Box;
using rdtest::ButtonsOfBand;
using rdtest::KeepPicture;
using rdtest::ProgramProcess;
using rdtest::RemoteControlRun;
using rdtest::WindowAt;
using Screen = rdtest::ScreenPictureAtDisplay;

constexpr const char* kPassword = "monitor e2e 5";
// P: the main monitor on the left, wide enough for all of the toolbar above B's view of it, and a
// larger one beside it; B's display holds a window that shows either unscaled.
constexpr int kMainWidth = 800, kMainHeight = 600;
constexpr int kSecondWidth = 960, kSecondHeight = 540;
constexpr int kWidthP = kMainWidth + kSecondWidth, kHeightP = kMainHeight;
constexpr const char* kScreenS = "1280x800x24";
// Each monitor in a colour of its own, as solid tiles send it exactly.
constexpr uint32_t kMainColour = 0x3366CC, kSecondColour = 0xCC6633;

// The share of the box's pixels in the colour.
double ShareOf(const rdtest::PpmPicture& shot, const Box& box, uint32_t rgb)
{
    std::size_t same = 0, all = 0;
    for (int y = box.y; y < box.y + box.height && y < shot.height; ++y)
        for (int x = box.x; x < box.x + box.width && x < shot.width; ++x, ++all)
            same += shot.Rgb(x, y) == rgb;
    return all ? double(same) / double(all) : 0;
}

// B's remote desktop took display parameters of that size, with the monitor shown of two.
bool AnnouncedToB(RemoteControlRun& run, int width, int height, int shown)
{
    const std::string size = "Server display is " + std::to_string(width) + "x" + std::to_string(height) + "x";
    const std::string monitors = "monitors=" + std::to_string(shown) + "/2,";
    return rdtest::Eventually(
        [&] {
            for (const std::string& line : run.B().LogLines())
                if (line.find(size) != std::string::npos && line.find(monitors) != std::string::npos)
                    return true;
            return false;
        },
        ProgramProcess::kWaitLimit);
}

// B's window on S once it is `width` wide: its box, and the view's at its bottom.
struct ViewOfB {
    Box window, view;
};
std::optional<ViewOfB> ViewOfWidth(const std::string& display, int width, int height)
{
    std::optional<Box> window;
    if (!rdtest::Eventually([&] { return (window = WindowAt(display, {4, 4})) && window->width == width; },
                            ProgramProcess::kWaitLimit))
        return std::nullopt;
    return ViewOfB{*window, Box{window->x, window->y + window->height - height, width, height}};
}

void AnotherMonitorPickedInBsMenuReachesA(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer p{std::to_string(kWidthP) + "x" + std::to_string(kHeightP) + "x24"};
    rdtest::XvfbServer s{kScreenS};
    if (!p.Available() || !s.Available())
        return ns.Skip("no X server for the test: " + p.Problem() + s.Problem());
    rdtest::ScratchFolder pictures(fs::temp_directory_path());
    // Two monitors on P's one output: the main one takes the output, the second none.
    const std::string main = std::to_string(kMainWidth) + "/200x" + std::to_string(kMainHeight) + "/150+0+0";
    const std::string second =
        std::to_string(kSecondWidth) + "/240x" + std::to_string(kSecondHeight) + "/135+" + std::to_string(kMainWidth) + "+0";
    ASSERT_EQ(rdtest::RunOnDisplay({"xrandr", "--setmonitor", "main", main, "screen"}, p.Name()), 0);
    ASSERT_EQ(rdtest::RunOnDisplay({"xrandr", "--setmonitor", "second", second, "none"}, p.Name()), 0);
    const std::string monitors = rdtest::OutputOnDisplay("xrandr --listmonitors", p.Name());
    ASSERT_NE(monitors.find("Monitors: 2"), std::string::npos) << monitors;
    rdtest::XvfbScreen drawing(p.Name());
    ASSERT_TRUE(drawing.Connected());
    drawing.FillRectangle(0, 0, kMainWidth, kMainHeight, kMainColour);
    drawing.FillRectangle(kMainWidth, 0, kSecondWidth, kHeightP, kSecondColour);

    RemoteControlRun run(p, s, kPassword);
    ASSERT_NO_FATAL_FAILURE(run.Connect());
    ASSERT_NO_FATAL_FAILURE(run.ExpectSessionUp());
    const std::string shownMain = "showing monitor 0 of 2, " + std::to_string(kMainWidth) + "x" +
                                  std::to_string(kMainHeight) + " at (0, 0)";
    EXPECT_TRUE(rdtest::Eventually([&] { return run.DesktopLinesWith(shownMain) == 1; }, ProgramProcess::kWaitLimit))
        << run.Logs();
    EXPECT_TRUE(AnnouncedToB(run, kMainWidth, kMainHeight, 0)) << run.Logs();
    const std::optional<ViewOfB> before = ViewOfWidth(s.Name(), kMainWidth, kMainHeight);
    ASSERT_TRUE(before) << run.Logs();

    std::optional<rdtest::PpmPicture> shot;
    ASSERT_TRUE(rdtest::Eventually(
        [&] {
            shot = Screen::Screenshot(s.Name(), pictures.Path() / "main.ppm");
            return shot && ShareOf(*shot, before->view, kMainColour) > 0.5;
        },
        ProgramProcess::kWaitLimit))
        << "see " << pictures.Path();
    KeepPicture(pictures.Path() / "main.ppm");
    // The toolbar's band lies between the tab bar and the view, in the background seen at its
    // right edge. With two monitors the "monitor" item stands at its right end, after the tools
    // item's segments "View", "Audio/Video" and "Extras".
    const Box& window = before->window;
    const int edge = window.x + window.width - 2;
    const int toolbarEnd = before->view.y;
    const uint32_t background = shot->Rgb(edge, toolbarEnd - 2);
    int toolbarTop = toolbarEnd - 2;
    while (toolbarTop > window.y && shot->Rgb(edge, toolbarTop - 1) == background)
        --toolbarTop;
    const std::vector<Box> buttons =
        ButtonsOfBand(*shot, window.x, window.x + window.width, toolbarTop, toolbarEnd, background);
    ASSERT_GE(buttons.size(), 4u) << "see " << pictures.Path();
    EXPECT_GT(buttons.back().x, window.x + window.width * 3 / 4) << "the monitor item; see " << pictures.Path();
    const Box view = buttons[buttons.size() - 4];
    const Screen::Point at{view.x + view.width / 2, view.y + view.height / 3};

    // The view menu's last entry is the monitors submenu: all monitors, then one entry for each.
    ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "mousemove", std::to_string(at.x), std::to_string(at.y), "click", "1",
                                    "sleep", "0.5", "key", "Up", "sleep", "0.2", "key", "Right", "sleep", "0.5"},
                                   s.Name()),
              0);
    Screen::Screenshot(s.Name(), pictures.Path() / "submenu.ppm");
    KeepPicture(pictures.Path() / "submenu.ppm");
    ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "key", "Down", "Down", "Return"}, s.Name()), 0);

    const std::string shownSecond = "showing monitor 1 of 2, " + std::to_string(kSecondWidth) + "x" +
                                    std::to_string(kSecondHeight) + " at (" + std::to_string(kMainWidth) + ", 0)";
    EXPECT_TRUE(rdtest::Eventually([&] { return run.DesktopLinesWith(shownSecond) == 1; }, ProgramProcess::kWaitLimit))
        << "clicked at " << at.x << "," << at.y << "; see " << pictures.Path() << "\n" << run.Logs();
    EXPECT_TRUE(AnnouncedToB(run, kSecondWidth, kSecondHeight, 1)) << run.Logs();
    const std::optional<ViewOfB> after = ViewOfWidth(s.Name(), kSecondWidth, kSecondHeight);
    ASSERT_TRUE(after) << "see " << pictures.Path() << "\n" << run.Logs();
    EXPECT_TRUE(rdtest::Eventually(
        [&] {
            shot = Screen::Screenshot(s.Name(), pictures.Path() / "second.ppm");
            return shot && ShareOf(*shot, after->view, kSecondColour) > 0.5 &&
                   ShareOf(*shot, after->view, kMainColour) == 0;
        },
        ProgramProcess::kWaitLimit))
        << "see " << pictures.Path();
    KeepPicture(pictures.Path() / "second.ppm");
    // B's pointer over the view moves P's to the same place on the second monitor.
    const int x = 100, y = 120;
    ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "mousemove", std::to_string(after->view.x + x),
                                    std::to_string(after->view.y + y)},
                                   s.Name()),
              0);
    const std::string expected = "X=" + std::to_string(kMainWidth + x) + "\nY=" + std::to_string(y) + "\n";
    std::string location;
    EXPECT_TRUE(rdtest::Eventually(
        [&] {
            location = rdtest::OutputOnDisplay("xdotool getmouselocation --shell", p.Name());
            return location.find(expected) != std::string::npos;
        },
        ProgramProcess::kWaitLimit))
        << location;

    run.StopB();
    ASSERT_NO_FATAL_FAILURE(run.ExpectEnded());
    run.StopA();
}

TEST(MonitorSwitchEndToEndTest, AnotherMonitorPickedInBsToolbarMenuReachesAsDesktopProcessAndBsViewFollows)
{
    rdtest::RunInOwnNetworkNamespace(AnotherMonitorPickedInBsMenuReachesA);
}

} // namespace
} // namespace monitorswitchendtoendtest

#endif
