// Sizes and rectangles of the remote-control window in screen units, and the two placement rules
// the window uses: keep a wanted frame on the screen, and centre a rectangle in another.
#pragma once

namespace rdgui {

struct WindowSize {
    double width = 0;
    double height = 0;
    bool IsZero() const { return width == 0 && height == 0; }
    bool operator==(const WindowSize&) const = default;
};

struct WindowRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    WindowSize Size() const { return {width, height}; }
    bool IsZero() const { return x == 0 && y == 0 && width == 0 && height == 0; }
    bool operator==(const WindowRect&) const = default;
};

// The wanted frame, at the current frame's position where it fits, moved and then cut to lie
// within the screen; zero when the screen is empty.
WindowRect RDWindowRectOnScreenRect(const WindowRect& current, const WindowRect& wanted, const WindowRect& screen);
// The inner rectangle centred in the outer one.
WindowRect RDCenterRectInRectRespectOriginFromBig(const WindowRect& inner, const WindowRect& outer);

} // namespace rdgui
