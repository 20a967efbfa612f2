#include "platform/WindowManagerHints.h"

#include "platform/XServer.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace rdplatform {
namespace {

// The hints as they stand, so that the toolkit's own (minimum and maximum sizes) stay.
XSizeHints ReadHints(Display* display, Window window)
{
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(display, window, &hints, &supplied))
        hints = XSizeHints{};
    return hints;
}

bool WriteHints(Display* display, Window window, XSizeHints& hints)
{
    XSetWMNormalHints(display, window, &hints);
    XFlush(display);
    return true;
}

// A ratio as two integers small enough for the hint fields.
void RatioAsIntegers(double width, double height, int& numerator, int& denominator)
{
    constexpr int kScale = 10000;
    if (width >= height) {
        numerator = kScale;
        denominator = std::max(1, int(std::lround(kScale * height / width)));
    } else {
        denominator = kScale;
        numerator = std::max(1, int(std::lround(kScale * width / height)));
    }
}

constexpr long kAllDesktops = 0xFFFFFFFF;
constexpr long kStateAdd = 1;
constexpr long kSourceApplication = 1;

bool IsMapped(Display* display, Window window)
{
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state != IsUnmapped;
}

void AddStates(Display* display, Window window, Atom property, const std::vector<Atom>& added)
{
    std::vector<unsigned long> states;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1024, False, XA_ATOM, &type, &format, &count, &after,
                           &data) == Success &&
        data && type == XA_ATOM && format == 32) {
        const auto* atoms = reinterpret_cast<unsigned long*>(data);
        states.assign(atoms, atoms + count);
    }
    if (data)
        XFree(data);
    for (const Atom atom : added)
        if (std::find(states.begin(), states.end(), atom) == states.end())
            states.push_back(atom);
    XChangeProperty(display, window, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states.data()), int(states.size()));
}

void SendToManager(Display* display, Window window, Atom message, long first, long second, long third)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = message;
    event.xclient.format = 32;
    event.xclient.data.l[0] = first;
    event.xclient.data.l[1] = second;
    event.xclient.data.l[2] = third;
    event.xclient.data.l[3] = kSourceApplication;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
}

} // namespace

bool KeepWindowAboveOnAllDesktops(void* display, uint64_t window)
{
    if (!display || window == 0)
        return false;
    auto* x = static_cast<Display*>(display);
    const Window target = Window(window);
    const Atom state = XInternAtom(x, "_NET_WM_STATE", False);
    const Atom above = XInternAtom(x, "_NET_WM_STATE_ABOVE", False);
    const Atom sticky = XInternAtom(x, "_NET_WM_STATE_STICKY", False);
    const Atom desktop = XInternAtom(x, "_NET_WM_DESKTOP", False);
    if (IsMapped(x, target) && WindowManagerRuns(x)) {
        SendToManager(x, target, state, kStateAdd, long(above), long(sticky));
        SendToManager(x, target, desktop, kAllDesktops, kSourceApplication, 0);
    } else {
        AddStates(x, target, state, {above, sticky});
        const unsigned long all = kAllDesktops;
        XChangeProperty(x, target, desktop, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&all), 1);
    }
    XFlush(x);
    return true;
}

bool SetWindowAspectRatio(void* display, uint64_t window, double width, double height)
{
    if (!display || window == 0 || !std::isfinite(width) || !std::isfinite(height))
        return false;
    auto* x = static_cast<Display*>(display);
    XSizeHints hints = ReadHints(x, Window(window));
    if (width <= 0 || height <= 0) {
        hints.flags &= ~PAspect;
    } else {
        int numerator = 0;
        int denominator = 0;
        RatioAsIntegers(width, height, numerator, denominator);
        hints.flags |= PAspect;
        hints.min_aspect.x = hints.max_aspect.x = numerator;
        hints.min_aspect.y = hints.max_aspect.y = denominator;
    }
    return WriteHints(x, Window(window), hints);
}

bool SetWindowResizeIncrements(void* display, uint64_t window, int width, int height)
{
    if (!display || window == 0)
        return false;
    auto* x = static_cast<Display*>(display);
    XSizeHints hints = ReadHints(x, Window(window));
    hints.flags &= ~PAspect;
    hints.flags |= PResizeInc;
    hints.width_inc = std::max(1, width);
    hints.height_inc = std::max(1, height);
    return WriteHints(x, Window(window), hints);
}

} // namespace rdplatform
