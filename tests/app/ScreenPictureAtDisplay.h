// The test picture of P's screen as a person sees it on an X display (on P itself, or in B's
// remote-control view on S): the display's screenshot, where in it an unscaled copy of the picture
// lies, and how that copy differs from the picture, tile by tile; and what the person does there
// with xdotool and the window tool: a click on a spot, the close button of a window.
#pragma once

#include "app/MainWindowAtDisplay.h"
#include "support/DisplayTool.h"
#include "support/Eventually.h"
#include "support/PpmPicture.h"
#include "support/ProgramProcess.h"
#include "support/ScreenPicture.h"
#include "support/ScreenSessionRun.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#if defined(RD_PROGRAM_PATH)

namespace rdtest {

struct ScreenPictureAtDisplay {
    struct Point {
        int x = 0, y = 0;
        bool operator==(const Point&) const = default;
    };

    static std::filesystem::path WindowTool() { return MainWindowAtDisplay::BuiltTool("window_picture"); }

    // All of the display's screen.
    static std::optional<PpmPicture> Screenshot(const std::string& display, const std::filesystem::path& file)
    {
        if (RunOnDisplay({WindowTool().string(), "--display", display, "--root", "--out", file.string()}, display) != 0)
            return std::nullopt;
        return ReadPpm(file);
    }

    // What a picture of P's screen is to show: its pixels, and the tiles that a change touches,
    // which the search for the picture leaves out.
    struct Expected {
        ScreenPixels pixels;
        std::vector<uint32_t> changing;
    };
    // The test picture before or after the change that the screen tests draw.
    static Expected Picture(bool changed) { return {PictureOf(changed), {ScreenPicture::kChangedTile}}; }

    // The top left corner of the picture in the screenshot: the first place where the lossless
    // tiles that no change touches hold exactly their pixels.
    static std::optional<Point> FindPicture(const PpmPicture& shot, const Expected& expected)
    {
        const int width = int(ScreenPicture::kWidth), height = int(ScreenPicture::kHeight);
        for (int y = 0; y + height <= shot.height; ++y)
            for (int x = 0; x + width <= shot.width; ++x)
                if (ExactTilesAt(shot, {x, y}, expected))
                    return Point{x, y};
        return std::nullopt;
    }

    // The screenshot's copy of the picture at the corner, as the screen tests read a frame.
    static ScreenPixels PixelsAt(const PpmPicture& shot, Point corner)
    {
        return [&shot, corner](uint32_t x, uint32_t y) { return shot.Rgb(corner.x + int(x), corner.y + int(y)); };
    }

    // The display comes to show the expected picture with each tile as the desktop process coded
    // it: `corner` is where, `off` what differed last. With RD_KEEP_PICTURES naming a folder, the
    // screenshot is copied there for a look.
    static bool ShowsPicture(const std::string& display, const std::filesystem::path& folder, const SentFrame& sent,
                             const Expected& expected, Point& corner, std::vector<std::string>& off)
    {
        const std::filesystem::path file = folder / ("screen" + display.substr(1) + ".ppm");
        return Eventually(
            [&] {
                const auto shot = Screenshot(display, file);
                Keep(file);
                if (!shot)
                    off = {"no screenshot"};
                else if (const auto found = FindPicture(*shot, expected)) {
                    corner = *found;
                    off = TileMismatches(PixelsAt(*shot, corner), expected.pixels, sent);
                } else
                    off = {"the picture is nowhere on the screen"};
                return off.empty();
            },
            ProgramProcess::kWaitLimit);
    }

    // The person moves the pointer to the point of the screen and clicks the first button there.
    static bool Click(const std::string& display, Point at)
    {
        return RunOnDisplay(
                   {"xdotool", "mousemove", "--sync", std::to_string(at.x), std::to_string(at.y), "click", "1"},
                   display) == 0;
    }

    // The close button of the window that shows the point of the screen, as a window manager
    // passes it on.
    static bool CloseWindowAt(const std::string& display, Point at)
    {
        return RunOnDisplay({WindowTool().string(), "--display", display, "--at", std::to_string(at.x),
                             std::to_string(at.y), "--close"},
                            display) == 0;
    }

private:
    // The photo-like tile, the one that goes as JPEG.
    static constexpr uint32_t kPhotoTile = 3;

    static bool ExactTilesAt(const PpmPicture& shot, Point corner, const Expected& expected)
    {
        const uint32_t tile = ScreenPicture::kTile;
        for (uint32_t index = 0; index < ScreenPicture::kColumns * ScreenPicture::kRows; ++index) {
            if (index == kPhotoTile ||
                std::find(expected.changing.begin(), expected.changing.end(), index) != expected.changing.end())
                continue;
            const uint32_t left = index % ScreenPicture::kColumns * tile, top = index / ScreenPicture::kColumns * tile;
            for (uint32_t y = top; y < top + tile; ++y)
                for (uint32_t x = left; x < left + tile; ++x)
                    if (shot.Rgb(corner.x + int(x), corner.y + int(y)) != expected.pixels(x, y))
                        return false;
        }
        return true;
    }

    static void Keep(const std::filesystem::path& file)
    {
        if (const char* keep = std::getenv("RD_KEEP_PICTURES")) {
            std::error_code ec;
            std::filesystem::copy(file, std::filesystem::path(keep) / file.filename(),
                                  std::filesystem::copy_options::overwrite_existing, ec);
        }
    }
};

} // namespace rdtest

#endif
