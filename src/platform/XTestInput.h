// The pointer of an X display as the desktop process moves and clicks it for a partner: motion,
// button and wheel events made through XTest, as if a person used the local mouse. The screen's
// size follows RandR changes (looked at once in 100 ms at most) so that callers can keep
// positions on it. Beside it, where the display's keyboard focus is, so that the partner's keys
// can be kept from windows. The X headers stay in the .cpp: their macros must not reach other
// files.
//
// One object is one connection of its own to the display; it is not safe to share between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rdplatform {

// What injects pointer input; tests put a recording one in its place.
class PointerInput {
public:
    // X button numbers: 1 left, 2 middle, 3 right, 4 and 5 the wheel up and down, 6 and 7 the
    // wheel left and right.
    static constexpr unsigned kButtonLeft = 1, kButtonMiddle = 2, kButtonRight = 3;
    static constexpr unsigned kWheelUp = 4, kWheelDown = 5, kWheelLeft = 6, kWheelRight = 7;
    static constexpr unsigned kLastButton = 7;

    virtual ~PointerInput() = default;
    // The root window's size now.
    virtual uint32_t Width() = 0;
    virtual uint32_t Height() = 0;
    // Positions on the root window; the caller keeps them on the screen.
    virtual void MoveTo(int32_t x, int32_t y) = 0;
    virtual void SetButton(unsigned button, bool pressed) = 0;
    // Hands what was made to the server.
    virtual void Flush() = 0;
    // Whether the point lies on one of the windows (X window IDs) while it is mapped, border
    // included; windows that are gone are passed over. Two requests per window.
    virtual bool IsOnWindow(int32_t x, int32_t y, const std::vector<uint64_t>& windows)
    {
        (void)x, (void)y, (void)windows;
        return false;
    }
};

// Where the keys typed now go; tests put a scripted one in its place.
class KeyboardFocus {
public:
    virtual ~KeyboardFocus() = default;
    // Whether the window with the keyboard focus (under the pointer while the focus follows it)
    // is one of the windows (X window IDs) or lies inside one. One request per window level.
    virtual bool IsOnWindow(const std::vector<uint64_t>& windows) = 0;
};

class XTestInput {
public:
    // Nothing, with the reason in `problem` when given, when the display cannot be opened or has
    // no XTest. An empty name is $DISPLAY.
    static std::unique_ptr<PointerInput> Open(const std::string& displayName = {}, std::string* problem = nullptr);
    // Nothing, with the reason in `problem` when given, when the display cannot be opened.
    static std::unique_ptr<KeyboardFocus> OpenFocus(const std::string& displayName = {}, std::string* problem = nullptr);
};

} // namespace rdplatform
