#include "platform/XServer.h"

#include <mutex>

namespace rdplatform {

namespace {

int IgnoreXErrors(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

Display* OpenXDisplay(const std::string& name)
{
    static std::once_flag handlerInstalled;
    std::call_once(handlerInstalled, [] { XSetErrorHandler(IgnoreXErrors); });
    return XOpenDisplay(name.empty() ? nullptr : name.c_str());
}

std::optional<XWindowBox> ViewableWindowBox(Display* display, Window root, Window window)
{
    XWindowAttributes attributes{};
    if (window == 0 || !XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    // The window's origin is inside its border.
    if (!XTranslateCoordinates(display, window, root, -attributes.border_width, -attributes.border_width, &x, &y,
                               &child))
        return std::nullopt;
    const int64_t border = 2 * int64_t(attributes.border_width);
    return XWindowBox{x, y, x + attributes.width + border, y + attributes.height + border};
}

} // namespace rdplatform
