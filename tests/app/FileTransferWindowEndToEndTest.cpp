// The file transfer window as a person reaches it: B, in a remote-control session with A, opens
// the file menu of its toolbar and picks its file-transfer entry; the window comes up on B's
// display, its engine starts at both ends, and both of its tables fill, B's own folders on the
// left and A's roots on the right. Each side then opens its home folder from the keyboard, and a
// file dragged with the pointer from B's table onto A's arrives whole in A's home.
#include "app/MainWindowAtDisplay.h"
#include "app/RemoteControlRun.h"
#include "app/RoutedPrograms.h"
#include "app/ScreenPictureAtDisplay.h"
#include "support/ScreenSessionRun.h"
#include "support/DisplayTool.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cryptopp/files.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>

#include <fstream>
#include <map>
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

constexpr const char* kSentFile = "zz-from-b.bin";
constexpr std::size_t kSentSize = 200000;

std::string Sha256Of(const fs::path& path)
{
    std::string digest;
    CryptoPP::SHA256 hash;
    CryptoPP::FileSource(path.c_str(), true,
                         new CryptoPP::HashFilter(hash, new CryptoPP::HexEncoder(new CryptoPP::StringSink(digest))));
    return digest;
}

// The rows of the selected entries in the box: at its left edge, runs of rows in a colour other
// than the box's most common one, the table's base.
std::vector<std::pair<int, int>> SelectedRows(const rdtest::PpmPicture& shot, const Box& box)
{
    std::map<uint32_t, int> counts;
    const int bottom = std::min(box.y + box.height, shot.height);
    for (int y = box.y; y < bottom; ++y)
        ++counts[shot.Rgb(box.x, y)];
    if (counts.empty())
        return {};
    const uint32_t base =
        std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
            ->first;
    std::vector<std::pair<int, int>> runs;
    for (int y = box.y; y < bottom; ++y) {
        if (shot.Rgb(box.x, y) == base)
            continue;
        if (!runs.empty() && runs.back().second == y)
            ++runs.back().second;
        else
            runs.emplace_back(y, y + 1);
    }
    runs.erase(std::remove_if(runs.begin(), runs.end(), [](const auto& run) { return run.second - run.first < 10; }),
               runs.end());
    return runs;
}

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

void TheToolbarsEntryOpensTheWindowAndADraggedFileArrives(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer p{std::to_string(kWidthP) + "x" + std::to_string(kHeightP) + "x24"};
    rdtest::XvfbServer s{kScreenS};
    if (!p.Available() || !s.Available())
        return ns.Skip("no X server for the test: " + p.Problem() + s.Problem());
    rdtest::ScratchFolder pictures(fs::temp_directory_path());

    RemoteControlRun run(p, s, kPassword);
    {
        std::vector<unsigned char> bytes(kSentSize);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
        std::ofstream(run.HomeOfB() / kSentFile, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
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

    // A's roots and B's folders alike end in the home folder: a click on the table's free space,
    // Ctrl+End and Home (the last row's name) and Return open it. A table without a current row
    // takes the first key to the first row, hence Ctrl+End twice.
    const int half = transfer->width / 2;
    const int freeY = transfer->y + transfer->height * 3 / 5;
    const Screen::Point leftFree{transfer->x + half / 2, freeY}, rightFree{transfer->x + half + half / 2, freeY};
    for (const Screen::Point at : {rightFree, leftFree}) {
        ASSERT_TRUE(Screen::Click(s.Name(), at));
        ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "key", "ctrl+End", "ctrl+End", "Home", "Return"}, s.Name()), 0);
    }

    // In B's home the file sorts last; Ctrl+End and Home select its name once the home is listed.
    const Box leftTable{transfer->x + 14, transfer->y + transfer->height / 6, half - 28, transfer->height * 3 / 5};
    std::vector<std::pair<int, int>> selected;
    ASSERT_TRUE(rdtest::Eventually(
        [&] {
            if (!Screen::Click(s.Name(), leftFree) ||
                rdtest::RunOnDisplay({"xdotool", "key", "ctrl+End", "ctrl+End", "Home"}, s.Name()) != 0)
                return false;
            const auto shot = Screen::Screenshot(s.Name(), pictures.Path() / "selected.ppm");
            KeepPicture(pictures.Path() / "selected.ppm");
            selected = shot ? SelectedRows(*shot, leftTable) : std::vector<std::pair<int, int>>{};
            // The roots show three rows; in B's home its program's folders come before the file,
            // whose row lies below all of those.
            return !selected.empty() && selected.back().first > transfer->y + transfer->height * 2 / 5;
        },
        ProgramProcess::kWaitLimit))
        << selected.size() << " selected rows; see " << pictures.Path() << "\n" << run.Logs();
    const int rowY = (selected.back().first + selected.back().second) / 2;
    const int rowX = transfer->x + half / 4;

    // The pointer drags the row onto A's table in steps, as a hand moves it.
    ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "mousemove", std::to_string(rowX), std::to_string(rowY), "mousedown", "1"},
                                   s.Name()),
              0);
    for (int step = 1; step <= 8; ++step) {
        const int x = rowX + (rightFree.x - rowX) * step / 8, y = rowY + (rightFree.y - rowY) * step / 8;
        ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}, s.Name()), 0);
    }
    ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "mouseup", "1"}, s.Name()), 0);

    const fs::path arrived = run.HomeOfA() / kSentFile;
    const std::string sent = Sha256Of(run.HomeOfB() / kSentFile);
    EXPECT_TRUE(rdtest::Eventually(
        [&] { return fs::exists(arrived) && fs::file_size(arrived) == kSentSize && Sha256Of(arrived) == sent; },
        ProgramProcess::kWaitLimit))
        << "dragged from " << rowX << "," << rowY << " to " << rightFree.x << "," << rightFree.y << "; see "
        << pictures.Path() << "\n" << run.Logs();

    run.StopB();
    ASSERT_NO_FATAL_FAILURE(run.ExpectEnded());
    run.StopA();
}

TEST(FileTransferWindowEndToEndTest, TheToolbarsEntryOpensTheWindowWithBothSidesAndAFileDraggedToAArrivesWhole)
{
    rdtest::RunInOwnNetworkNamespace(TheToolbarsEntryOpensTheWindowAndADraggedFileArrives);
}

} // namespace
} // namespace filetransferwindowendtoendtest

#endif
