// What the platform's X files share: opening a display, and where a window lies on its root window.
// Only for those files: it brings the X headers, whose macros must not reach other files.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>

namespace rdplatform {

// Opens the display (an empty name is $DISPLAY) after making Xlib's error handler one that ignores
// errors: Xlib's own ends the process on any protocol error, and a window or output that went
// away between two requests must only make that one request fail.
Display* OpenXDisplay(const std::string& name);

// Half-open on the right and bottom, in root coordinates.
struct XWindowBox {
    int64_t left = 0, top = 0, right = 0, bottom = 0;

    bool Contains(int64_t x, int64_t y) const { return x >= left && y >= top && x < right && y < bottom; }
};

// The box that a viewable window covers on the root, its border included; nothing when the window
// is 0, gone, or not viewable. Two round trips to the server.
std::optional<XWindowBox> ViewableWindowBox(Display* display, Window root, Window window);

// A manager that follows EWMH names its check window on the root, and the window names itself.
bool WindowManagerRuns(Display* display);

} // namespace rdplatform
