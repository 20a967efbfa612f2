// The file transfer window as a person reaches it: B, in a remote-control session with A, opens
// the file menu of its toolbar and picks its file-transfer entry; the window comes up on B's
// display, its engine starts at both ends, and both of its tables fill, B's own folders on the
// left and A's roots on the right.
#include "app/MainWindowAtDisplay.h"
#include "app/RemoteControlRun.h"
#include "app/RoutedPrograms.h"
#include "app/ScreenPictureAtDisplay.h"
#include "support/ScreenSessionRun.h"
#include "support/DisplayTool.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH)

namespace filetransferwindowendtoendtest {
namespace {

namespace fs = std::filesystem;
using rdtest::Box;
using rdtest::ButtonsOfBand;
using rdtest::KeepPicture;
using rdtest::ProgramProcess;
using rdtest::RemoteControlRun;
using rdtest::WindowAt;
using rdtest::WindowNamed;
using Screen = rdtest::ScreenPictureAtDisplay;

constexpr const char* kPassword = "files e2e 5";
constexpr int kWidthP = 800, kHeightP = 600;
// Room for the remote-control window and the file transfer window beside or over it.
constexpr const char* kScreenS = "1280x1024x24";

// Distinct colours in the box of the screenshot: an empty table shows its background and grid
// alone, rows of text bring the shades of their letters.
std::size_t ColoursIn(const rdtest::PpmPicture& shot, const Box& box)
{
    std::set<uint32_t> colours;
    for (int y = std::max(box.y, 0); y < std::min(box.y + box.height, shot.height); ++y)
        for (int x = std::max(box.x, 0); x < std::min(box.x + box.width, shot.width); ++x)
            colours.insert(shot.Rgb(x, y));
    return colours.size();
}

// The toolbar's buttons above B's view, read once two screenshots in a row show them alike.
std::vector<Box> ToolbarButtons(const std::string& display, const fs::path& folder, const Box& window)
{
    std::vector<Box> buttons, before;
    const bool settled = rdtest::Eventually(
        [&] {
            const auto shot = Screen::Screenshot(display, folder / "toolbar.ppm");
            KeepPicture(folder / "toolbar.ppm");
            if (!shot)
                return false;
            const int edge = window.x + window.width - 2;
            const int toolbarEnd = window.y + window.height - kHeightP;
            const uint32_t background = shot->Rgb(edge, toolbarEnd - 2);
            int toolbarTop = toolbarEnd - 2;
            while (toolbarTop > window.y && shot->Rgb(edge, toolbarTop - 1) == background)
                --toolbarTop;
            before = std::exchange(
                buttons, ButtonsOfBand(*shot, window.x, window.x + window.width, toolbarTop, toolbarEnd, background));
            const auto same = [](const Box& a, const Box& b) { return a.x == b.x && a.width == b.width; };
            return buttons.size() >= 5 && buttons.size() == before.size() &&
                   std::equal(buttons.begin(), buttons.end(), before.begin(), same);
        },
        ProgramProcess::kWaitLimit);
    return settled ? buttons : std::vector<Box>{};
}

void TheToolbarsEntryOpensTheWindowWithBothSides(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer p{std::to_string(kWidthP) + "x" + std::to_string(kHeightP) + "x24"};
    rdtest::XvfbServer s{kScreenS};
    if (!p.Available() || !s.Available())
        return ns.Skip("no X server for the test: " + p.Problem() + s.Problem());
    rdtest::ScratchFolder pictures(fs::temp_directory_path());

    RemoteControlRun run(p, s, kPassword);
    ASSERT_NO_FATAL_FAILURE(run.Connect());
    ASSERT_NO_FATAL_FAILURE(run.ExpectSessionUp());
    std::optional<Box> window;
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return (window = WindowAt(s.Name(), {4, 4})) && window->width == kWidthP; }, ProgramProcess::kWaitLimit))
        << (window ? std::to_string(window->width) : std::string("no window")) << "\n" << run.Logs();
    ASSERT_TRUE(run.B().WaitForLog("Decoded frame 1: ")) << run.Logs();

    // With one monitor and no update the toolbar ends in the tools item's four segments; the file
    // button stands just before them.
    const std::vector<Box> buttons = ToolbarButtons(s.Name(), pictures.Path(), *window);
    ASSERT_GE(buttons.size(), 5u) << "see " << pictures.Path() << "\n" << run.Logs();
    const Box files = buttons[buttons.size() - 5];
    const Screen::Point clicked{files.x + files.width / 2, files.y + files.height / 2};
    const Screen::Point belowToolbar{clicked.x, window->y + window->height - kHeightP + 10};
    std::optional<Box> menu;
    ASSERT_TRUE(rdtest::Eventually(
        [&] {
            if (!Screen::Click(s.Name(), clicked))
                return false;
            if (rdtest::Eventually(
                    [&] {
                        menu = WindowAt(s.Name(), belowToolbar);
                        return menu && (menu->x != window->x || menu->y != window->y ||
                                        menu->width != window->width || menu->height != window->height);
                    },
                    std::chrono::seconds(2)))
                return true;
            // The click closed a menu that opened before; the next one opens it again.
            rdtest::RunOnDisplay({"xdotool", "key", "Escape"}, s.Name());
            return false;
        },
        ProgramProcess::kWaitLimit))
        << "no menu after a click at " << clicked.x << "," << clicked.y << "; see " << pictures.Path() << "\n"
        << run.Logs();
    // The file menu's first entry is the file transfer.
    ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "key", "Down", "Return"}, s.Name()), 0);

    std::optional<Box> transfer;
    ASSERT_TRUE(rdtest::Eventually([&] { return bool(transfer = WindowNamed(s.Name(), "File transfer")); },
                                   ProgramProcess::kWaitLimit))
        << "menu at " << menu->x << "," << menu->y << " " << menu->width << "x" << menu->height << "\n" << run.Logs();
    EXPECT_TRUE(run.B().WaitForLog("File transfer client started.")) << run.Logs();
    EXPECT_TRUE(run.A().WaitForLog("CFileTransferThreadServer started.")) << run.Logs();

    // Each side's table, the middle of its half of the window, fills with rows.
    std::size_t left = 0, right = 0;
    EXPECT_TRUE(rdtest::Eventually(
        [&] {
            if (const auto now = WindowNamed(s.Name(), "File transfer"))
                transfer = now;
            const auto shot = Screen::Screenshot(s.Name(), pictures.Path() / "window.ppm");
            KeepPicture(pictures.Path() / "window.ppm");
            if (!shot)
                return false;
            const int half = transfer->width / 2;
            const int top = transfer->y + transfer->height / 5, height = transfer->height * 2 / 5;
            left = ColoursIn(*shot, Box{transfer->x + 8, top, half - 16, height});
            right = ColoursIn(*shot, Box{transfer->x + half + 8, top, half - 16, height});
            return left >= 8 && right >= 8;
        },
        ProgramProcess::kWaitLimit))
        << left << " and " << right << " colours in the tables of the window at " << transfer->x << ","
        << transfer->y << " " << transfer->width << "x" << transfer->height << "; see " << pictures.Path() << "\n"
        << run.Logs();

    run.StopB();
    ASSERT_NO_FATAL_FAILURE(run.ExpectEnded());
    run.StopA();
}

TEST(FileTransferWindowEndToEndTest, TheToolbarsFileTransferEntryOpensTheWindowWithBothSidesListed)
{
    rdtest::RunInOwnNetworkNamespace(TheToolbarsEntryOpensTheWindowWithBothSides);
}

} // namespace
} // namespace filetransferwindowendtoendtest

#endif
