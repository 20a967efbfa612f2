// The built program's main window on an X display, as a person sees and uses it: whether it is
// shown, its screenshot, the reference drawn offscreen with given texts to compare it with, a
// person typing a partner and a password into the full edition's fields and pressing Return, and
// the window's menu with the question that quitting during a session asks.
#pragma once

#include "support/DisplayTool.h"
#include "support/Eventually.h"
#include "support/PpmPicture.h"
#include "support/ProgramProcess.h"
#include "ui/qt/shell/QtMainWindowView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#if defined(RD_PROGRAM_PATH)

namespace rdtest {

struct MainWindowAtDisplay {
    static constexpr const char* kTitle = rdgui::QtMainWindowView::kTitle;
    // Per channel, for the font's antialiasing on one display and the other.
    static constexpr int kTolerance = 48;
    // Pixels allowed beyond it: a few stray edge pixels, far fewer than one changed character.
    static constexpr std::size_t kStrayPixels = 40;
    // A point inside the full edition's partner-ID field, from the window's corner.
    static constexpr int kPartnerFieldX = 220, kPartnerFieldY = 72;
    // The full edition's rows from the window's top: the own ID and password end where the
    // partner-ID field's rows begin, which end above the password field's.
    static constexpr int kOwnRowsEnd = 56, kPartnerRowsEnd = 85;
    // The own ID's row alone ends above the password's.
    static constexpr int kIdRowsEnd = 32;
    // The band below the full edition's fields: the status line.
    static constexpr int kStatusBand = rdgui::QtMainWindowView::kHeightFull - 60;

    static std::filesystem::path BuiltTool(const char* name)
    {
        return std::filesystem::path(RD_PROGRAM_PATH).parent_path() / name;
    }

    static bool Shown(const std::string& display)
    {
        return Eventually(
            [&] {
                return RunOnDisplay({BuiltTool("window_picture").string(), "--display", display, "--name", kTitle,
                                     "--size"},
                                    display) == 0;
            },
            ProgramProcess::kWaitLimit);
    }

    static std::optional<PpmPicture> Screenshot(const std::string& display, const std::filesystem::path& file)
    {
        if (RunOnDisplay({BuiltTool("window_picture").string(), "--display", display, "--name", kTitle, "--out",
                          file.string()},
                         display) != 0)
            return std::nullopt;
        return ReadPpm(file);
    }

    // The window drawn offscreen with these texts; the full edition's with its partner fields.
    // The state is the computer's connection state that the status line's image shows (0 ready).
    static std::optional<PpmPicture> Reference(const std::filesystem::path& file, bool full, const std::string& id,
                                               const std::string& password, const std::string& status, int state = 0,
                                               const std::string& partner = {})
    {
        std::vector<std::string> words = {BuiltTool("main_window_picture").string(), "--out", file.string(), "--id", id,
                                          "--password", password, "--status", status, "--state",
                                          std::to_string(state), "--partner", partner};
        if (full)
            words.push_back("--full");
        if (RunOnDisplay(words, "") != 0)
            return std::nullopt;
        return ReadPpm(file);
    }

    // The window's picture comes to match one of the references within the tolerance, from the
    // row on; `matched` is its index. With RD_KEEP_PICTURES naming a folder, the screenshots and
    // references are copied there for a look.
    static bool LooksLikeOneOf(const std::string& display, const std::filesystem::path& folder,
                               const std::vector<PpmPicture>& references, int fromRow, std::size_t& differing,
                               std::size_t* matched = nullptr)
    {
        return BandLooksLikeOneOf(display, folder, references, fromRow, -1, differing, matched);
    }
    // The same over the rows from `fromRow` to `toRow` (the end when negative) alone.
    static bool BandLooksLikeOneOf(const std::string& display, const std::filesystem::path& folder,
                                   const std::vector<PpmPicture>& references, int fromRow, int toRow,
                                   std::size_t& differing, std::size_t* matched = nullptr)
    {
        return Eventually(
            [&] {
                const auto shot = Screenshot(display, folder / "screenshot.ppm");
                if (const char* keep = std::getenv("RD_KEEP_PICTURES")) {
                    std::error_code ec;
                    std::filesystem::copy(folder, keep,
                                          std::filesystem::copy_options::overwrite_existing |
                                              std::filesystem::copy_options::recursive,
                                          ec);
                }
                differing = ~std::size_t(0);
                for (std::size_t i = 0; shot && i < references.size(); ++i) {
                    const std::size_t off = DifferingPixels(*shot, references[i], kTolerance, fromRow, toRow);
                    if (off < differing)
                        differing = off;
                    if (off <= kStrayPixels) {
                        if (matched)
                            *matched = i;
                        return true;
                    }
                }
                return false;
            },
            ProgramProcess::kWaitLimit);
    }
    static bool LooksLike(const std::string& display, const std::filesystem::path& folder,
                          const PpmPicture& reference, int fromRow, std::size_t& differing)
    {
        return LooksLikeOneOf(display, folder, {reference}, fromRow, differing);
    }

    // The full edition's status line comes to show one of the texts; `matched` is its index. A
    // connection's line keeps its text while the image beside it follows the computer's state,
    // whichever that is now.
    static constexpr int kStatusStates = 3;

    // The status line's references for each text in each state, drawn a few at a time: a test
    // draws them before the moment its check must not miss.
    static std::optional<std::vector<PpmPicture>> StatusReferences(const std::filesystem::path& folder,
                                                                   const std::vector<std::string>& texts)
    {
        std::vector<std::optional<PpmPicture>> drawn(texts.size() * kStatusStates);
        constexpr std::size_t kAtOnce = 4;
        for (std::size_t first = 0; first < drawn.size(); first += kAtOnce) {
            std::vector<std::future<std::optional<PpmPicture>>> running;
            for (std::size_t k = first; k < std::min(drawn.size(), first + kAtOnce); ++k)
                running.push_back(std::async(std::launch::async, [&folder, &texts, k] {
                    return Reference(folder / ("status-" + std::to_string(k / kStatusStates) + "-" +
                                               std::to_string(k % kStatusStates) + ".ppm"),
                                     true, "-", "-", texts[k / kStatusStates], int(k % kStatusStates));
                }));
            for (std::size_t k = first; k < first + running.size(); ++k)
                drawn[k] = running[k - first].get();
        }
        std::vector<PpmPicture> references;
        for (auto& reference : drawn) {
            if (!reference)
                return std::nullopt;
            references.push_back(std::move(*reference));
        }
        return references;
    }

    // The full edition's status line comes to show one of the texts whose references these are
    // (the first `count` texts, all when 0); `matched` is its index.
    static bool StatusShowsOneOf(const std::string& display, const std::filesystem::path& folder,
                                 const std::vector<PpmPicture>& references, std::size_t count, std::size_t& differing,
                                 std::size_t* matched = nullptr)
    {
        std::vector<PpmPicture> some(references.begin(),
                                     count == 0 ? references.end()
                                                : references.begin() + std::ptrdiff_t(std::min(
                                                                           references.size(), count * kStatusStates)));
        std::size_t which = 0;
        const bool shown = LooksLikeOneOf(display, folder, some, kStatusBand, differing, &which);
        if (shown && matched)
            *matched = which / kStatusStates;
        return shown;
    }

    static bool StatusShowsOneOf(const std::string& display, const std::filesystem::path& folder,
                                 const std::vector<std::string>& texts, std::size_t& differing,
                                 std::size_t* matched = nullptr)
    {
        const auto references = StatusReferences(folder, texts);
        return references && StatusShowsOneOf(display, folder, *references, 0, differing, matched);
    }

    // The person at the window: a click into the partner-ID field, the partner, Tab, the password,
    // Return. Each field's old text is selected first, so that the typing replaces it.
    static void Type(const std::string& display, const std::string& partner, const std::string& password)
    {
        const std::string title = std::string("^") + kTitle + "$";
        const std::vector<std::vector<std::string>> steps = {
            {"search", "--sync", "--onlyvisible", "--name", title, "windowfocus", "--sync", "%1"},
            {"search", "--onlyvisible", "--name", title, "mousemove", "--window", "%1", "--sync",
             std::to_string(kPartnerFieldX), std::to_string(kPartnerFieldY), "click", "1"},
            {"key", "ctrl+a"}, {"type", "--delay", "20", partner}, {"key", "Tab"},
            {"key", "ctrl+a"}, {"type", "--delay", "20", password}, {"key", "Return"}};
        for (std::vector<std::string> step : steps) {
            // An empty password leaves the field empty.
            if (step[0] == "type" && step.back().empty())
                continue;
            step.insert(step.begin(), "xdotool");
            ASSERT_EQ(RunOnDisplay(step, display), 0) << step[1];
        }
    }

    // The person replaces the partner-ID field's text with this one, typed key by key, and leaves
    // the field with Tab.
    static void TypePartner(const std::string& display, const std::string& partner)
    {
        const std::string title = std::string("^") + kTitle + "$";
        const std::vector<std::vector<std::string>> steps = {
            {"search", "--sync", "--name", title, "windowfocus", "--sync", "%1"},
            {"search", "--name", title, "mousemove", "--window", "%1", "--sync", std::to_string(kPartnerFieldX),
             std::to_string(kPartnerFieldY), "click", "1"},
            {"key", "ctrl+a"}, {"type", "--delay", "20", partner}, {"key", "Tab"}};
        for (std::vector<std::string> step : steps) {
            step.insert(step.begin(), "xdotool");
            ASSERT_EQ(RunOnDisplay(step, display), 0) << step[1];
        }
    }

    // The question that quitting with a session running asks.
    static constexpr const char* kQuitQuestion = "^Quit Rondelmark\\?$";

    // The person raises the main window (another window may lie over its corner), right-clicks
    // into it, moves the pointer out of the menu's way and goes through the menu by the keys. The
    // window's own actions come first, then the application menu (About, Preferences…, …, Quit).
    static void ChooseFromMenu(const std::string& display, const std::vector<std::string>& keys)
    {
        const std::string title = std::string("^") + kTitle + "$";
        // A window of the same title that goes while xdotool looks at it fails the search: it is
        // made again.
        for (const char* step : {"windowraise", "windowfocus"})
            ASSERT_TRUE(Eventually(
                [&] {
                    return RunOnDisplay({"xdotool", "search", "--sync", "--onlyvisible", "--name", title, step, "%1"},
                                        display) == 0;
                },
                std::chrono::seconds(10)))
                << step;
        ASSERT_EQ(RunOnDisplay({"xdotool", "search", "--onlyvisible", "--name", title, "mousemove", "--window", "%1",
                                "--sync", "40", "20", "click", "3", "mousemove", "790", "590"},
                               display),
                  0);
        for (const std::string& key : keys)
            ASSERT_EQ(RunOnDisplay({"xdotool", "sleep", "0.3", "key", key}, display), 0) << key;
    }

    // Quit, the application menu's last entry; with a session running the question comes up.
    static void QuitByMenu(const std::string& display)
    {
        ASSERT_NO_FATAL_FAILURE(ChooseFromMenu(display, {"Down", "Down", "Right", "Up", "Return"}));
        ASSERT_TRUE(Eventually(
            [&] { return RunOnDisplay({"xdotool", "search", "--onlyvisible", "--name", kQuitQuestion}, display) == 0; },
            ProgramProcess::kWaitLimit))
            << "the question does not show";
    }

    // The question comes up and takes the keyboard, then the key.
    static void AnswerQuitQuestion(const std::string& display, const char* key)
    {
        for (const char* step : {"windowraise", "windowfocus"})
            ASSERT_EQ(
                RunOnDisplay({"xdotool", "search", "--onlyvisible", "--name", kQuitQuestion, step, "%1"}, display), 0)
                << step;
        ASSERT_EQ(RunOnDisplay({"xdotool", "sleep", "0.3", "key", key}, display), 0);
    }

    // The person types into whichever field has the focus, as it is, and presses Return.
    static void TypeAgain(const std::string& display, const std::string& text)
    {
        const std::string title = std::string("^") + kTitle + "$";
        const std::vector<std::vector<std::string>> steps = {
            {"search", "--sync", "--name", title, "windowfocus", "--sync", "%1"},
            {"type", "--delay", "20", text}, {"key", "Return"}};
        for (std::vector<std::string> step : steps) {
            step.insert(step.begin(), "xdotool");
            ASSERT_EQ(RunOnDisplay(step, display), 0) << step[1];
        }
    }
};

} // namespace rdtest

#endif
