// Hints of a top-level X window for the window manager: the aspect ratio that the user's resizing
// keeps, or free resizing in steps, which the remote-control window sets; and the EWMH state of an
// overlay that stays above other windows on every desktop.
#pragma once

#include <cstdint>

namespace rdplatform {

// display: the toolkit's Xlib Display*. The ratio is width:height; 0 in either clears the
// aspect hint. Keeps the window's other hints. False when nothing could be sent.
bool SetWindowAspectRatio(void* display, uint64_t window, double width, double height);
// Resize steps in pixels (at least 1); clears the aspect hint.
bool SetWindowResizeIncrements(void* display, uint64_t window, int width, int height);

// _NET_WM_STATE_ABOVE and _NET_WM_STATE_STICKY, and desktop 0xFFFFFFFF (all desktops). Before the
// window is mapped, or with no window manager running, the properties are written (merged into the
// states already there); a mapped window's manager is asked by client message instead, as it owns
// them then. False when nothing could be sent.
bool KeepWindowAboveOnAllDesktops(void* display, uint64_t window);

} // namespace rdplatform
