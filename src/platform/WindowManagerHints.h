// Size hints of a top-level X window for the window manager: the aspect ratio that the user's
// resizing keeps, or free resizing in steps. The remote-control window sets them where a window
// manager runs; without one (or without an X display) they are not sent.
#pragma once

#include <cstdint>

namespace rdplatform {

// display: the toolkit's Xlib Display*. The ratio is width:height; 0 in either clears the
// aspect hint. Keeps the window's other hints. False when nothing could be sent.
bool SetWindowAspectRatio(void* display, uint64_t window, double width, double height);
// Resize steps in pixels (at least 1); clears the aspect hint.
bool SetWindowResizeIncrements(void* display, uint64_t window, int width, int height);

} // namespace rdplatform
