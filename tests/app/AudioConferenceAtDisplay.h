// The audio-conference widget as a screenshot shows it.
#pragma once

#include "app/RemoteControlRun.h"
#include "app/ScreenPictureAtDisplay.h"
#include "support/PpmPicture.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace rdtest {

// Where the panel's picture shows the muted microphone, its icon crossed out in red: the middle
// of the red pixels within the panel.
inline std::optional<ScreenPictureAtDisplay::Point> MutedMicrophoneIn(const PpmPicture& shot, const Box& panel)
{
    int left = shot.width, right = -1, top = shot.height, bottom = -1;
    for (int y = panel.y; y < std::min(shot.height, panel.y + panel.height); ++y)
        for (int x = panel.x; x < std::min(shot.width, panel.x + panel.width); ++x) {
            const uint32_t rgb = shot.Rgb(x, y);
            if ((rgb >> 16 & 0xff) > 170 && (rgb >> 8 & 0xff) < 100 && (rgb & 0xff) < 100) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    if (right < 0 || right - left > 40 || bottom - top > 40)
        return std::nullopt;
    return ScreenPictureAtDisplay::Point{(left + right) / 2, (top + bottom) / 2};
}

// How far the microphone's level meter is filled, in pixels from its left end: the meter is the
// bar below the microphone's text, right of its icon at `microphone`. Found by its top edge, a
// row of one colour under a row of the background's; none where no such bar lies within reach.
inline std::optional<int> MicrophoneMeterFill(const PpmPicture& shot, ScreenPictureAtDisplay::Point microphone)
{
    const int x0 = microphone.x + 60, x1 = x0 + 80;
    if (x1 >= shot.width)
        return std::nullopt;
    const auto uniform = [&](int y) {
        for (int x = x0 + 1; x <= x1; ++x)
            if (shot.Rgb(x, y) != shot.Rgb(x0, y))
                return false;
        return true;
    };
    for (int y = microphone.y + 2; y < std::min(shot.height - 4, microphone.y + 40); ++y) {
        if (!uniform(y) || !uniform(y - 1) || shot.Rgb(x0, y) == shot.Rgb(x0, y - 1))
            continue;
        // The edge takes the fill's colour as far as the fill goes: the bar ends where the
        // background above it comes down.
        const uint32_t background = shot.Rgb(x0, y - 1);
        int left = x0, right = x0;
        while (left > microphone.x && shot.Rgb(left - 1, y) != background)
            --left;
        while (right + 1 < shot.width && shot.Rgb(right + 1, y) != background)
            ++right;
        // The middle of the bar, 8 pixels tall with its edges.
        const int middle = y + 3;
        const uint32_t empty = shot.Rgb(right - 2, middle);
        int fill = 0;
        for (int x = left; x < right - 2; ++x)
            fill += shot.Rgb(x, middle) != empty ? 1 : 0;
        return fill;
    }
    return std::nullopt;
}

} // namespace rdtest
