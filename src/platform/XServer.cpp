/*
 * Opens X displays under a process-wide error handler that ignores protocol errors, and asks the
 * server about windows. The queries lean on that handler: a request on a vanished window returns
 * as a failed call, which they turn into an empty or false result.
 */
#include "platform/XServer.h"
#include "platform/XDisplayCheck.h"

#include <X11/Xatom.h>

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
    // The handler belongs to the process, not to a display, so one installation serves later opens
    // too.
    static std::once_flag handlerInstalled;
    std::call_once(handlerInstalled, [] { XSetErrorHandler(IgnoreXErrors); });
    return XOpenDisplay(name.empty() ? nullptr : name.c_str());
}

bool XDisplayOpens(const std::string& name)
{
    Display* display = OpenXDisplay(name);
    if (!display)
        return false;
    XCloseDisplay(display);
    return true;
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
    // Xlib's width and height leave the border out, so both sides are added: outer left 10, width
    // 100, border 2 give right 114.
    const int64_t border = 2 * int64_t(attributes.border_width);
    return XWindowBox{x, y, x + attributes.width + border, y + attributes.height + border};
}

// A manager that follows EWMH names its check window on the root, and the window names itself.
bool WindowManagerRuns(Display* display)
{
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const auto read = [&](Window window) -> Window {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        Window named = 0;
        // Xlib hands format 32 items over as longs, even where a long has 64 bits.
        if (XGetWindowProperty(display, window, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                               &data) == Success &&
            data && type == XA_WINDOW && format == 32 && count == 1)
            named = *reinterpret_cast<unsigned long*>(data);
        if (data)
            XFree(data);
        return named;
    };
    const Window named = read(DefaultRootWindow(display));
    // A manager that died can leave its property on the root; the second read then finds no window
    // naming itself.
    return named != 0 && read(named) == named;
}

} // namespace rdplatform
