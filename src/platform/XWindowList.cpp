#include "platform/XWindowList.h"

#include "platform/XServer.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <utility>

namespace rdplatform {
namespace {

// A property of 32-bit items (Xlib hands them as longs); empty when unset or of another kind.
std::vector<unsigned long> Property32(Display* display, Window window, Atom property, Atom type)
{
    std::vector<unsigned long> items;
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1 << 16, False, type, &actualType, &format, &count, &after,
                           &data) == Success &&
        data && actualType == type && format == 32) {
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        items.assign(longs, longs + count);
    }
    if (data)
        XFree(data);
    return items;
}

std::string TextProperty(Display* display, Window window, Atom property, Atom type)
{
    std::string text;
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1024, False, type, &actualType, &format, &count, &after,
                           &data) == Success &&
        data && format == 8)
        text.assign(reinterpret_cast<const char*>(data), count);
    if (data)
        XFree(data);
    return text;
}

std::string ApplicationName(Display* display, Window window)
{
    XClassHint hint{};
    std::string name;
    if (XGetClassHint(display, window, &hint)) {
        if (hint.res_class)
            name = hint.res_class;
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    if (name.empty())
        name = TextProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                            XInternAtom(display, "UTF8_STRING", False));
    if (name.empty())
        name = TextProperty(display, window, XA_WM_NAME, XA_STRING);
    return name;
}

// Bottom to top, as the server or the manager stacks them.
std::vector<Window> StackedWindows(Display* display, Window root)
{
    if (WindowManagerRuns(display)) {
        const auto listed = Property32(display, root, XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False),
                                       XA_WINDOW);
        return std::vector<Window>(listed.begin(), listed.end());
    }
    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Window> windows;
    if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) && children)
        windows.assign(children, children + count);
    if (children)
        XFree(children);
    return windows;
}

} // namespace

std::vector<ListedWindow> ListWindowsFrontToBack(void* displayPointer, uint64_t below)
{
    auto* display = static_cast<Display*>(displayPointer);
    std::vector<ListedWindow> windows;
    if (!display)
        return windows;
    const Window root = DefaultRootWindow(display);
    std::vector<Window> stacked = StackedWindows(display, root);
    std::reverse(stacked.begin(), stacked.end());
    auto first = stacked.begin();
    if (below != 0) {
        first = std::find(stacked.begin(), stacked.end(), Window(below));
        first = first == stacked.end() ? stacked.begin() : first + 1;
    }
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    for (auto window = first; window != stacked.end(); ++window) {
        const std::optional<XWindowBox> box = ViewableWindowBox(display, root, *window);
        if (!box)
            continue;
        ListedWindow listed;
        listed.id = *window;
        if (const auto pid = Property32(display, *window, pidAtom, XA_CARDINAL); !pid.empty())
            listed.pid = int32_t(uint32_t(pid.front()));
        listed.name = ApplicationName(display, *window);
        listed.x = box->left;
        listed.y = box->top;
        listed.width = box->right - box->left;
        listed.height = box->bottom - box->top;
        windows.push_back(std::move(listed));
    }
    return windows;
}

} // namespace rdplatform
