// selection_text: writes the text of an X selection, as a paste would take it (UTF-8), to a file:
// what a person selected or copied at the display.
//   selection_text --display :N [--clipboard] --out FILE
// PRIMARY (the text last selected) unless --clipboard (the text last copied). Exit status 0 on
// success, 1 when nobody holds the selection or its holder gives no text, 2 on other failures.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// The holder answers through the event queue; a holder that never does is a failure.
constexpr auto kAnswerLimit = std::chrono::seconds(10);

bool WaitForNotify(Display* display, Window window, XEvent& event)
{
    const auto until = std::chrono::steady_clock::now() + kAnswerLimit;
    while (std::chrono::steady_clock::now() < until) {
        while (XPending(display)) {
            XNextEvent(display, &event);
            if (event.type == SelectionNotify && event.xselection.requestor == window)
                return true;
        }
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        ::poll(&fd, 1, 100);
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    std::string displayName, out;
    bool clipboard = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--display" && i + 1 < argc)
            displayName = argv[++i];
        else if (word == "--out" && i + 1 < argc)
            out = argv[++i];
        else if (word == "--clipboard")
            clipboard = true;
        else
            return 2;
    }
    if (out.empty())
        return 2;
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display)
        return 2;
    const Atom selection = clipboard ? XInternAtom(display, "CLIPBOARD", False) : XA_PRIMARY;
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom property = XInternAtom(display, "RD_SELECTION_TEXT", False);
    int status = 1;
    if (XGetSelectionOwner(display, selection) != None) {
        const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XConvertSelection(display, selection, utf8, property, window, CurrentTime);
        XFlush(display);
        XEvent event;
        if (!WaitForNotify(display, window, event))
            status = 2;
        else if (event.xselection.property != None) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, left = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format,
                                   &count, &left, &data) == Success &&
                data && format == 8 && type == utf8) {
                std::ofstream file(out, std::ios::binary | std::ios::trunc);
                file.write(reinterpret_cast<const char*>(data), std::streamsize(count));
                status = file ? 0 : 2;
            }
            if (data)
                XFree(data);
        }
        XDestroyWindow(display, window);
    }
    XCloseDisplay(display);
    return status;
}
