#include "platform/WindowManagerHints.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>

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

} // namespace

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
