// Where the about window's lines stand: rows of fixed heights, so that a person (and a test at
// the display) finds each line at the same place.
#pragma once

namespace rdgui::aboutwindow {

inline constexpr int kWidth = 360, kHeight = 210;
inline constexpr int kMargin = 16, kSpacing = 2, kGap = 8;
inline constexpr int kProductHeight = 34, kLineHeight = 20, kIdHeight = 28;
// The middle of the ID's line, from the window's top.
inline constexpr int kIdCenterY = kMargin + kProductHeight + kSpacing + 2 * (kLineHeight + kSpacing) + kGap +
                                  kSpacing + kLineHeight + kSpacing + kIdHeight / 2;

} // namespace rdgui::aboutwindow
