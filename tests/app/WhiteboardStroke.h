// A straight pencil stroke on the whiteboard: the drag a person makes for it with xdotool, and
// where a screenshot shows it, on the drawing side's screen one to one or in another side's view
// of that screen, scaled and through the screen codec.
#pragma once

#include "app/ScreenPictureAtDisplay.h"
#include "support/DisplayTool.h"
#include "support/PpmPicture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace rdtest::whiteboardstroke {

using Point = ScreenPictureAtDisplay::Point;

// The pencil's yellow as the drawing side's screen holds it: forms are drawn at alpha 0.8, which
// without a compositing manager the screen holds premultiplied.
constexpr uint32_t kPencilYellow = 0xcccc00;
// The pen table's red, as its swatch shows it and as a stroke of it lies on the drawing side's
// screen.
constexpr uint32_t kPenRed = 0xff0000, kPencilRed = 0xcc0000;

// The colour lies within a pixel of the point.
inline bool ColourNear(const PpmPicture& shot, Point at, uint32_t colour)
{
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int x = at.x + dx, y = at.y + dy;
            if (x >= 0 && y >= 0 && x < shot.width && y < shot.height && shot.Rgb(x, y) == colour)
                return true;
        }
    return false;
}

// A pixel within `reach` of the point is within `step` of the colour in each channel.
inline bool ColourAbout(const PpmPicture& shot, Point at, uint32_t colour, int step, int reach)
{
    const auto near = [&](uint32_t pixel, int shift) {
        return std::abs(int(pixel >> shift & 0xff) - int(colour >> shift & 0xff)) <= step;
    };
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
            const int x = at.x + dx, y = at.y + dy;
            if (x < 0 || y < 0 || x >= shot.width || y >= shot.height)
                continue;
            const uint32_t pixel = shot.Rgb(x, y);
            if (near(pixel, 16) && near(pixel, 8) && near(pixel, 0))
                return true;
        }
    return false;
}

struct Stroke {
    Point from, to;

    // The point at a share of the way.
    Point At(double share) const
    {
        return {from.x + int((to.x - from.x) * share), from.y + int((to.y - from.y) * share)};
    }

    // The person drags the mouse from the stroke's start to its end through `steps` points
    // between, each moved by `offset` (the top left of a view that shows the drawn screen one to
    // one).
    void Drag(const std::string& display, int steps, Point offset = {}) const
    {
        std::vector<std::string> words{"xdotool",       "mousemove", "--sync", std::to_string(offset.x + from.x),
                                       std::to_string(offset.y + from.y), "mousedown", "1"};
        for (int step = 1; step <= steps; ++step) {
            const Point at = At(double(step) / steps);
            words.insert(words.end(), {"sleep", "0.05", "mousemove", std::to_string(offset.x + at.x),
                                       std::to_string(offset.y + at.y)});
        }
        words.insert(words.end(), {"sleep", "0.1", "mouseup", "1"});
        ASSERT_EQ(RunOnDisplay(words, display), 0);
    }

    // The same drag through a view of the drawn screen with its top left at `corner`, scaled by
    // `scale`: each point where the view shows the stroke's point.
    void DragInView(const std::string& display, int steps, Point corner, double scale) const
    {
        const auto mapped = [&](Point at) {
            return Point{corner.x + int(std::lround(at.x * scale)), corner.y + int(std::lround(at.y * scale))};
        };
        const Point start = mapped(from);
        std::vector<std::string> words{"xdotool", "mousemove", "--sync", std::to_string(start.x),
                                       std::to_string(start.y), "mousedown", "1"};
        for (int step = 1; step <= steps; ++step) {
            const Point at = mapped(At(double(step) / steps));
            words.insert(words.end(), {"sleep", "0.05", "mousemove", std::to_string(at.x), std::to_string(at.y)});
        }
        words.insert(words.end(), {"sleep", "0.1", "mouseup", "1"});
        ASSERT_EQ(RunOnDisplay(words, display), 0);
    }

    // The pencil's yellow within a pixel of every tenth of the way on the drawing side's screen,
    // each point moved by `offset`.
    bool ShownOn(const PpmPicture& shot, Point offset = {}) const { return ShownOn(shot, offset, kPencilYellow); }

    // The same in another colour of the pencil, as the screen holds it.
    bool ShownOn(const PpmPicture& shot, Point offset, uint32_t colour) const
    {
        for (int step = 1; step < 10; ++step) {
            const Point at = At(step / 10.0);
            if (!ColourNear(shot, {offset.x + at.x, offset.y + at.y}, colour))
                return false;
        }
        return true;
    }

    // The same in a view of the drawing side's screen with its top left at `corner`, scaled by
    // `scale`: the scaling blends the thin line with what lies beside it and the codec moves its
    // colour, so a pixel near each mapped point need only be of about the stroke's colour.
    bool ShownInView(const PpmPicture& shot, Point corner, double scale) const
    {
        return ShownInView(shot, corner, scale, kPencilYellow);
    }

    bool ShownInView(const PpmPicture& shot, Point corner, double scale, uint32_t colour) const
    {
        for (int step = 1; step < 10; ++step) {
            const Point at = At(step / 10.0);
            const Point mapped{corner.x + int(std::lround(at.x * scale)), corner.y + int(std::lround(at.y * scale))};
            if (!ColourAbout(shot, mapped, colour, kViewColourStep, 2))
                return false;
        }
        return true;
    }

    static constexpr int kViewColourStep = 48;
};

} // namespace rdtest::whiteboardstroke
