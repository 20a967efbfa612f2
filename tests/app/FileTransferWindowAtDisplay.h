// B's file transfer window as a person meets it on S's display: B in a remote-control session with
// A opens it from the toolbar's file menu; the window's two tables (B's folders on the left, A's
// on the right) are found on screenshots, rows are picked from the keyboard and dragged with the
// pointer from one table onto the other.
#pragma once

#include "app/MainWindowAtDisplay.h"
#include "app/RemoteControlRun.h"
#include "app/ScreenPictureAtDisplay.h"
#include "support/DisplayTool.h"
#include "support/Eventually.h"
#include "support/FileSha256.h"
#include "support/ProgramProcess.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#if defined(RD_PROGRAM_PATH)

namespace rdtest {

// A file of `size` bytes that differ from place to place, so a shifted or repeated block shows.
inline void WritePatternFile(const std::filesystem::path& path, std::size_t size, unsigned seed = 0)
{
    std::ofstream out(path, std::ios::binary);
    std::vector<unsigned char> block(1 << 16);
    for (std::size_t done = 0; done < size;) {
        const std::size_t n = std::min(block.size(), size - done);
        for (std::size_t i = 0; i < n; ++i)
            block[i] = static_cast<unsigned char>(((done + i + seed) * 2654435761u) >> 13);
        out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(n));
        done += n;
    }
}

struct FileTransferWindowAtDisplay {
    using Screen = ScreenPictureAtDisplay;
    using Point = Screen::Point;

    // The rows of the selected entries in the box: at its left edge, runs of rows in a colour other
    // than the box's most common one, the table's base.
    static std::vector<std::pair<int, int>> SelectedRows(const PpmPicture& shot, const Box& box)
    {
        std::map<uint32_t, int> counts;
        const int bottom = std::min(box.y + box.height, shot.height);
        for (int y = box.y; y < bottom; ++y)
            ++counts[shot.Rgb(box.x, y)];
        if (counts.empty())
            return {};
        const uint32_t base = std::max_element(counts.begin(), counts.end(),
                                               [](const auto& a, const auto& b) { return a.second < b.second; })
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
    static std::size_t ColoursIn(const PpmPicture& shot, const Box& box)
    {
        std::set<uint32_t> colours;
        for (int y = std::max(box.y, 0); y < std::min(box.y + box.height, shot.height); ++y)
            for (int x = std::max(box.x, 0); x < std::min(box.x + box.width, shot.width); ++x)
                colours.insert(shot.Rgb(x, y));
        return colours.size();
    }

    // The toolbar's buttons above B's view of `heightP` pixels, read once two screenshots in a row
    // show them alike.
    static std::vector<Box> ToolbarButtons(const std::string& display, const std::filesystem::path& folder,
                                           const Box& window, int heightP)
    {
        std::vector<Box> buttons, before;
        const bool settled = Eventually(
            [&] {
                const auto shot = Screen::Screenshot(display, folder / "toolbar.ppm");
                KeepPicture(folder / "toolbar.ppm");
                if (!shot)
                    return false;
                const int edge = window.x + window.width - 2;
                const int toolbarEnd = window.y + window.height - heightP;
                const uint32_t background = shot->Rgb(edge, toolbarEnd - 2);
                int toolbarTop = toolbarEnd - 2;
                while (toolbarTop > window.y && shot->Rgb(edge, toolbarTop - 1) == background)
                    --toolbarTop;
                before = std::exchange(buttons, ButtonsOfBand(*shot, window.x, window.x + window.width, toolbarTop,
                                                              toolbarEnd, background));
                const auto same = [](const Box& a, const Box& b) { return a.x == b.x && a.width == b.width; };
                return buttons.size() >= 5 && buttons.size() == before.size() &&
                       std::equal(buttons.begin(), buttons.end(), before.begin(), same);
            },
            ProgramProcess::kWaitLimit);
        return settled ? buttons : std::vector<Box>{};
    }

    FileTransferWindowAtDisplay(std::string display, std::filesystem::path pictures)
        : m_display(std::move(display)), m_pictures(std::move(pictures))
    {
    }

    // Connects B to A and waits for the session, for B's remote-control window at the display's
    // corner with its picture of P `widthP` wide (RemoteView()) and for the first frame in it, then
    // opens the window from that window's toolbar as Open does.
    void OpenInSession(RemoteControlRun& run, int widthP, int heightP)
    {
        ASSERT_NO_FATAL_FAILURE(run.Connect());
        ASSERT_NO_FATAL_FAILURE(run.ExpectSessionUp());
        std::optional<Box> view;
        ASSERT_TRUE(Eventually([&] { return (view = WindowAt(m_display, {4, 4})) && view->width == widthP; },
                               ProgramProcess::kWaitLimit))
            << (view ? std::to_string(view->width) : std::string("no window")) << "\n" << run.Logs();
        m_view = *view;
        ASSERT_TRUE(run.B().WaitForLog("Decoded frame 1: ")) << run.Logs();
        ASSERT_NO_FATAL_FAILURE(Open(run, m_view, heightP));
    }

    // Opens the window from the toolbar of the remote-control window `view` (its picture of P
    // `heightP` high) and waits until both tables show rows.
    void Open(RemoteControlRun& run, const Box& view, int heightP)
    {
        // With one monitor and no update the toolbar ends in the tools item's four segments; the
        // file button stands just before them.
        const std::vector<Box> buttons = ToolbarButtons(m_display, m_pictures, view, heightP);
        ASSERT_GE(buttons.size(), 5u) << "see " << m_pictures << "\n" << run.Logs();
        const Box files = buttons[buttons.size() - 5];
        const Point clicked{files.x + files.width / 2, files.y + files.height / 2};
        const Point belowToolbar{clicked.x, view.y + view.height - heightP + 10};
        ASSERT_TRUE(Eventually(
            [&] {
                if (!Screen::Click(m_display, clicked))
                    return false;
                if (Eventually(
                        [&] {
                            const auto menu = WindowAt(m_display, belowToolbar);
                            return menu && (menu->x != view.x || menu->y != view.y || menu->width != view.width ||
                                            menu->height != view.height);
                        },
                        std::chrono::seconds(2)))
                    return true;
                // The click closed a menu that opened before; the next one opens it again.
                RunOnDisplay({"xdotool", "key", "Escape"}, m_display);
                return false;
            },
            ProgramProcess::kWaitLimit))
            << "no menu after a click at " << clicked.x << "," << clicked.y << "; see " << m_pictures << "\n"
            << run.Logs();
        // The file menu's first entry is the file transfer.
        ASSERT_EQ(RunOnDisplay({"xdotool", "key", "Down", "Return"}, m_display), 0);

        std::optional<Box> shown;
        ASSERT_TRUE(Eventually([&] { return bool(shown = WindowNamed(m_display, "File transfer")); },
                               ProgramProcess::kWaitLimit))
            << run.Logs();
        m_window = *shown;

        // Each side's table, the middle of its half of the window, fills with rows.
        std::size_t left = 0, right = 0;
        ASSERT_TRUE(Eventually(
            [&] {
                if (const auto now = WindowNamed(m_display, "File transfer"))
                    m_window = *now;
                const auto shot = Shot("window.ppm");
                if (!shot)
                    return false;
                const int half = m_window.width / 2;
                const int top = m_window.y + m_window.height / 5, height = m_window.height * 2 / 5;
                left = ColoursIn(*shot, Box{m_window.x + 8, top, half - 16, height});
                right = ColoursIn(*shot, Box{m_window.x + half + 8, top, half - 16, height});
                return left >= 8 && right >= 8;
            },
            ProgramProcess::kWaitLimit))
            << left << " and " << right << " colours in the tables of the window at " << m_window.x << ","
            << m_window.y << " " << m_window.width << "x" << m_window.height << "; see " << m_pictures << "\n"
            << run.Logs();
    }

    const Box& Window() const { return m_window; }
    // The remote-control window OpenInSession opened the window from.
    const Box& RemoteView() const { return m_view; }
    const std::string& Display() const { return m_display; }
    const std::filesystem::path& Pictures() const { return m_pictures; }

    // A spot below the rows of the table, on its free space.
    Point Free(bool left) const
    {
        const int half = m_window.width / 2;
        return {m_window.x + (left ? half / 2 : half + half / 2), m_window.y + m_window.height * 3 / 5};
    }
    // The table's rows, inside its frame.
    Box Table(bool left) const
    {
        const int half = m_window.width / 2;
        return {m_window.x + (left ? 14 : half + 14), m_window.y + m_window.height / 6, half - 28,
                m_window.height * 3 / 5};
    }

    // Gives the table the keyboard with a click on its free space, then presses the keys. The
    // pointer leaves the window first (see MoveAway).
    bool KeysTo(bool left, const std::vector<std::string>& keys) const
    {
        if (!MoveAway() || !Screen::Click(m_display, Free(left)))
            return false;
        std::vector<std::string> command{"xdotool", "key"};
        command.insert(command.end(), keys.begin(), keys.end());
        return RunOnDisplay(command, m_display) == 0;
    }

    // A's roots and B's folders alike end in the home folder: Ctrl+End and Home (the last row's
    // name) and Return open it. A table without a current row takes the first key to the first
    // row, hence Ctrl+End twice.
    void OpenHomes() const
    {
        for (const bool left : {false, true})
            ASSERT_TRUE(KeysTo(left, {"ctrl+End", "ctrl+End", "Home", "Return"}));
    }

    // The selected rows once the keys have picked them, read again until `done` accepts them.
    template <class Accept>
    std::vector<std::pair<int, int>> SelectWithKeys(bool left, const std::vector<std::string>& keys, Accept done) const
    {
        std::vector<std::pair<int, int>> selected;
        Eventually(
            [&] {
                if (!KeysTo(left, keys))
                    return false;
                const auto shot = Shot("selected.ppm");
                selected = shot ? SelectedRows(*shot, Table(left)) : std::vector<std::pair<int, int>>{};
                return done(selected);
            },
            ProgramProcess::kWaitLimit);
        return selected;
    }

    // The pointer drags from the row at `rowY` of one table onto the other's free space in steps,
    // as a hand moves it.
    void Drag(bool fromLeft, int rowY) const
    {
        const int half = m_window.width / 2;
        const int rowX = m_window.x + (fromLeft ? half / 4 : half + half / 4);
        const Point to = Free(!fromLeft);
        ASSERT_EQ(RunOnDisplay({"xdotool", "mousemove", std::to_string(rowX), std::to_string(rowY), "mousedown", "1"},
                               m_display),
                  0);
        for (int step = 1; step <= 8; ++step) {
            const int x = rowX + (to.x - rowX) * step / 8, y = rowY + (to.y - rowY) * step / 8;
            ASSERT_EQ(RunOnDisplay({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}, m_display), 0);
        }
        ASSERT_EQ(RunOnDisplay({"xdotool", "mouseup", "1"}, m_display), 0);
    }

    // The pointer leaves the window: a click with xdotool's --sync waits long for a pointer that
    // is already at its spot, as it is after a click or a drag ended there.
    bool MoveAway() const
    {
        return RunOnDisplay({"xdotool", "mousemove", std::to_string(m_window.x + m_window.width + 2),
                             std::to_string(m_window.y + 2)},
                            m_display) == 0;
    }

    // The box a dialog of the window opened in: without a window manager Qt centres it on the
    // window, so the top-level window at the window's centre is another one.
    std::optional<Box> Dialog() const
    {
        const auto at = WindowAt(m_display, {m_window.x + m_window.width / 2, m_window.y + m_window.height / 2});
        if (!at || (at->x == m_window.x && at->y == m_window.y && at->width == m_window.width &&
                    at->height == m_window.height))
            return std::nullopt;
        return at;
    }
    bool WaitForDialog(bool open) const
    {
        return Eventually([&] { return bool(Dialog()) == open; }, ProgramProcess::kWaitLimit);
    }

    // With the pointer over the open dialog (so the keys reach it), types the text and presses
    // Return, which takes the dialog's default button.
    bool AnswerDialog(const std::string& text) const
    {
        const auto dialog = Dialog();
        if (!dialog)
            return false;
        const Point middle{dialog->x + dialog->width / 2, dialog->y + dialog->height / 3};
        if (RunOnDisplay({"xdotool", "mousemove", std::to_string(middle.x), std::to_string(middle.y)}, m_display) != 0)
            return false;
        if (!text.empty() && RunOnDisplay({"xdotool", "type", "--delay", "20", text}, m_display) != 0)
            return false;
        return RunOnDisplay({"xdotool", "key", "Return"}, m_display) == 0;
    }

    // Whether the table holds a row whose name begins with `start`: from its first row, the
    // table's type-ahead search moves the selection onto such a row, and leaves it without one.
    // Empty when the table could not be read: no single selected row, or no two readings alike.
    std::optional<bool> ShowsRowNamed(bool left, const std::string& start) const
    {
        // Ctrl+Home moves the current row alone; Down and Up select the first row.
        if (!KeysTo(left, {"ctrl+Home", "ctrl+Home", "Down", "Up"}))
            return std::nullopt;
        const auto first = Shot("first.ppm");
        const auto before = first ? SelectedRows(*first, Table(left)) : std::vector<std::pair<int, int>>{};
        if (before.size() != 1 || RunOnDisplay({"xdotool", "type", "--delay", "20", start}, m_display) != 0)
            return std::nullopt;
        std::vector<std::pair<int, int>> after, last;
        for (int reading = 0; reading < 20; ++reading) {
            const auto typed = Shot("typed.ppm");
            last = std::exchange(after, typed ? SelectedRows(*typed, Table(left)) : std::vector<std::pair<int, int>>{});
            if (reading > 0 && after == last && after.size() == 1)
                return after.front().first != before.front().first;
        }
        return std::nullopt;
    }

    // The push buttons along the bottom of the dialog at `box`, left to right: the runs of the lowest
    // row above its bottom edge that differs from its background, each a frame's lower edge, up to
    // where that frame's left side meets the background again.
    static std::vector<Box> BottomButtons(const PpmPicture& shot, const Box& box)
    {
        const int left = std::max(box.x + 2, 0), right = std::min(box.x + box.width - 2, shot.width);
        const int bottom = std::min(box.y + box.height - 2, shot.height - 1);
        if (left >= right || bottom <= box.y)
            return {};
        const uint32_t background = shot.Rgb(left, bottom);
        for (int y = bottom; y > box.y + box.height / 2; --y) {
            std::vector<Box> buttons = RunsOfRow(shot, y, left, right, background, 1);
            if (buttons.empty())
                continue;
            for (Box& button : buttons) {
                const int side = button.x + std::min(2, button.width - 1);
                int top = y;
                while (top > box.y && shot.Rgb(side, top - 1) != background)
                    --top;
                button.height = y + 1 - top;
                button.y = top;
            }
            return buttons;
        }
        return {};
    }

    // Waits for the shown window whose title begins with `title` and whose bottom shows `count`
    // buttons, then clicks the one at `index` from the left. False when no such window came.
    bool ClickDialogButton(const std::string& title, std::size_t count, std::size_t index) const
    {
        std::vector<Box> buttons;
        const bool shown = Eventually(
            [&] {
                const auto dialog = WindowNamed(m_display, title);
                const auto shot = dialog ? Shot("dialog.ppm") : std::nullopt;
                buttons = shot ? BottomButtons(*shot, *dialog) : std::vector<Box>{};
                return buttons.size() == count;
            },
            ProgramProcess::kWaitLimit);
        if (!shown || index >= buttons.size())
            return false;
        const Box& button = buttons[index];
        return Screen::Click(m_display, {button.x + button.width / 2, button.y + button.height / 2});
    }

    std::optional<PpmPicture> Shot(const std::string& name) const
    {
        auto shot = Screen::Screenshot(m_display, m_pictures / name);
        KeepPicture(m_pictures / name);
        return shot;
    }

private:
    std::string m_display;
    std::filesystem::path m_pictures;
    Box m_view;
    Box m_window;
};

} // namespace rdtest

#endif
