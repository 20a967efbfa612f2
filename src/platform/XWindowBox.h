// Where a window of an X display lies on its root window. Only for the platform's own X files:
// it brings the X headers, whose macros must not reach other files.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>

namespace rdplatform {

// Half-open on the right and bottom, in root coordinates.
struct XWindowBox {
    int64_t left = 0, top = 0, right = 0, bottom = 0;

    bool Contains(int64_t x, int64_t y) const { return x >= left && y >= top && x < right && y < bottom; }
};

// The box that a viewable window covers on the root, its border included; nothing when the window
// is 0, gone, or not viewable. Two round trips to the server.
std::optional<XWindowBox> ViewableWindowBox(Display* display, Window root, Window window);

} // namespace rdplatform
