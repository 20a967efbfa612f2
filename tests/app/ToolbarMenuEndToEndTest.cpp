// A menu entry of the toolbar above B's remote-control view, picked with the pointer and keys on
// B's display, reaches A as its command: the speed quality mode picked in the view menu becomes
// the mode A's desktop process codes P's screen at, and the menu's mark follows the session to it.
#include "app/MainWindowAtDisplay.h"
#include "app/RemoteControlRun.h"
#include "app/RoutedPrograms.h"
#include "app/ScreenPictureAtDisplay.h"
#include "core/TextConversion.h"
#include "support/ScreenSessionRun.h"
#include "support/DisplayTool.h"
#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH)

namespace toolbarmenuendtoendtest {
namespace {

namespace fs = std::filesystem;
using rdtest::Box;
using rdtest::ButtonsOfBand;
using rdtest::KeepPicture;
using rdtest::OutputOnDisplay;
using rdtest::OwnLines;
using rdtest::RemoteControlRun;
using rdtest::WindowAt;
using rdtest::ProgramProcess;
using rdtest::SessionProgram;
using Window = rdtest::MainWindowAtDisplay;
using Screen = rdtest::ScreenPictureAtDisplay;

constexpr const char* kPassword = "menu e2e 3";
// B's display: room for its main window and for a window that shows all of P's screen unscaled.
constexpr const char* kScreenS = "1024x768x24";

// The rows of the area below the button whose pixels differ between the two screenshots.
std::vector<int> DifferingRows(const rdtest::PpmPicture& a, const rdtest::PpmPicture& b, const Box& below)
{
    std::vector<int> rows;
    for (int y = below.y; y < std::min({below.y + below.height, a.height, b.height}); ++y)
        for (int x = below.x; x < std::min({below.x + below.width, a.width, b.width}); ++x)
            if (a.Rgb(x, y) != b.Rgb(x, y)) {
                rows.push_back(y);
                break;
            }
    return rows;
}

void ASpeedQualityPickedInBsViewMenuReachesA(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    // P's screen is wide enough for all of the toolbar above B's view of it.
    constexpr int kWidthP = 800, kHeightP = 600;
    rdtest::XvfbServer p{std::to_string(kWidthP) + "x" + std::to_string(kHeightP) + "x24"};
    rdtest::XvfbServer s{kScreenS};
    if (!p.Available() || !s.Available())
        return ns.Skip("no X server for the test: " + p.Problem() + s.Problem());
    rdtest::ScratchFolder pictures(fs::temp_directory_path());

    RemoteControlRun run(p, s, kPassword);
    ASSERT_NO_FATAL_FAILURE(run.Connect());
    ASSERT_NO_FATAL_FAILURE(run.ExpectSessionUp());
    EXPECT_TRUE(run.A().WaitForLog("DesktopScreenSender: quality mode 0, quality 100")) << run.Logs();
    std::optional<Box> window;
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return (window = WindowAt(s.Name(), {4, 4})) && window->width == kWidthP; }, ProgramProcess::kWaitLimit))
        << (window ? std::to_string(window->width) : std::string("no window")) << "\n" << run.Logs();

    const auto shot = Screen::Screenshot(s.Name(), pictures.Path() / "toolbar.ppm");
    KeepPicture(pictures.Path() / "toolbar.ppm");
    ASSERT_TRUE(shot);
    // The toolbar's band lies between the tab bar and the view, in the background seen at its
    // right edge; with one monitor and no update its last buttons are the tools item's segments
    // "View", "Audio/Video" and "Extras".
    const int edge = window->x + window->width - 2;
    const int toolbarEnd = window->y + window->height - kHeightP;
    const uint32_t background = shot->Rgb(edge, toolbarEnd - 2);
    int toolbarTop = toolbarEnd - 2;
    while (toolbarTop > window->y && shot->Rgb(edge, toolbarTop - 1) == background)
        --toolbarTop;
    const std::vector<Box> buttons =
        ButtonsOfBand(*shot, window->x, window->x + window->width, toolbarTop, toolbarEnd, background);
    ASSERT_GE(buttons.size(), 3u) << "see " << pictures.Path();
    const Box view = buttons[buttons.size() - 3];
    const Screen::Point at{view.x + view.width / 2, view.y + view.height / 3};
    // The menu as it opens, marked at the session's mode: first with the automatic mode.
    const auto menuShot = [&](const char* name) {
        // Without the move's sync, which waits on a pointer that is already there.
        EXPECT_EQ(rdtest::RunOnDisplay({"xdotool", "mousemove", std::to_string(at.x), std::to_string(at.y), "click",
                                        "1", "sleep", "0.3"},
                                       s.Name()),
                  0);
        const auto picture = Screen::Screenshot(s.Name(), pictures.Path() / name);
        KeepPicture(pictures.Path() / name);
        return picture;
    };
    const Box below{view.x, view.y + view.height, 300, 200};
    std::optional<rdtest::PpmPicture> automatic;
    ASSERT_TRUE(rdtest::Eventually(
        [&] {
            automatic = menuShot("menu-auto.ppm");
            // Open when it covers the view below the button; else the click closed it.
            if (automatic && DifferingRows(*shot, *automatic, below).size() >= std::size_t(below.height) * 3 / 4)
                return true;
            rdtest::RunOnDisplay({"xdotool", "key", "Escape"}, s.Name());
            return false;
        },
        ProgramProcess::kWaitLimit))
        << "see " << pictures.Path();
    // The view menu's first entries are the automatic, quality and speed modes.
    ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "key", "Down", "Down", "Down", "Return"}, s.Name()), 0);

    EXPECT_TRUE(run.A().WaitForLog("DesktopScreenSender: quality mode 2,"))
        << "clicked at " << view.x + view.width / 2 << "," << view.y + view.height / 3 << "; see " << pictures.Path()
        << "\n" << run.Logs();
    // Opened again, the menu's mark has left the first entry for the third, further down.
    std::vector<int> moved;
    EXPECT_TRUE(rdtest::Eventually(
        [&] {
            const auto speed = menuShot("menu-speed.ppm");
            rdtest::RunOnDisplay({"xdotool", "key", "Escape"}, s.Name());
            moved = speed ? DifferingRows(*automatic, *speed, below) : std::vector<int>{};
            // Two bands of rows: the mark gone from one entry and come to another.
            for (std::size_t i = 1; i < moved.size(); ++i)
                if (moved[i] - moved[i - 1] > 4)
                    return true;
            return false;
        },
        ProgramProcess::kWaitLimit))
        << moved.size() << " rows differ; see " << pictures.Path();

    run.StopB();
    ASSERT_NO_FATAL_FAILURE(run.ExpectEnded());
    run.StopA();
}

TEST(ToolbarMenuEndToEndTest, ASpeedQualityPickedInBsViewMenuReachesAsDesktopProcess)
{
    rdtest::RunInOwnNetworkNamespace(ASpeedQualityPickedInBsViewMenuReachesA);
}

} // namespace
} // namespace toolbarmenuendtoendtest

#endif
