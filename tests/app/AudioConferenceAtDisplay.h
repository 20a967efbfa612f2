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

} // namespace rdtest
