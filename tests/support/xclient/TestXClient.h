// What the test X client rd_test_xclient shows and writes, for the tests that run it: it shows a
// picture in a window at the top left of an X display, writes each button and key event with its
// position to an event log, and paints a marked square of the picture in the colour of the button
// last pressed, so that a test that reads the screen sees a click arrive. On request its window has
// a cursor of its own, which a test that reads the cursor can tell from any other.
//
//   rd_test_xclient DISPLAY PICTURE.ppm EVENT_LOG      shows the picture until ended
//   rd_test_xclient DISPLAY PICTURE.ppm EVENT_LOG --cursor     the same, its window with the cursor
//   rd_test_xclient DISPLAY --pixel X Y                prints the root window's pixel as RRGGBB
//
// Event log lines, each written and flushed as it happens (window coordinates):
//   ready WIDTH HEIGHT WINDOW       the window (its X window ID, decimal) is mapped and drawn
//   press BUTTON X Y                release BUTTON X Y
//   key-press KEYCODE X Y KEYSYM    key-release KEYCODE X Y KEYSYM (KEYSYM in hex, 0x...)
#pragma once

#include <cstdint>

namespace rdtest::xclient {

constexpr const char* kWindowName = "rd_test_xclient";
// The marked square: from the window's top left corner.
constexpr int kMarkX = 0, kMarkY = 0;
constexpr unsigned kMarkSide = 32;

// 0xRRGGBB of the marked square after a press of the X button.
constexpr uint32_t MarkColour(unsigned button)
{
    switch (button) {
    case 1:
        return 0x00FF00;
    case 2:
        return 0x0000FF;
    case 3:
        return 0xFF0000;
    default:
        return 0xFFFF00;
    }
}

// The window's cursor with --cursor: kCursorSide pixels square, made of two colours (0xRRGGBB).
constexpr unsigned kCursorSide = 16;
constexpr unsigned kCursorHotX = 5, kCursorHotY = 9;
constexpr uint32_t kCursorForeground = 0xFF0000, kCursorBackground = 0x0000FF;

// The cursor's pixel at (x, y) as 0xAARRGGBB: transparent in the top left corner, elsewhere squares
// of 4 pixels in the two colours, the foreground's first.
constexpr uint32_t CursorPixel(unsigned x, unsigned y)
{
    if (x + y < 3)
        return 0;
    return 0xFF000000u | ((x / 4 + y / 4) % 2 ? kCursorBackground : kCursorForeground);
}

} // namespace rdtest::xclient
