// The focused window that records key presses as keysyms.
#include "support/XKeyRecorder.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace rdtest {

XKeyRecorder::XKeyRecorder(const std::string& displayName)
{
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display)
        return;
    m_display = display;
    const Window root = DefaultRootWindow(display);
    m_window = XCreateSimpleWindow(display, root, 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(display, m_window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(display, m_window);
    // The work is in the condition: it takes events until MapNotify, because focusing a window
    // that is not viewable yet fails with BadMatch.
    for (XEvent event; XWindowEvent(display, m_window, StructureNotifyMask, &event), event.type != MapNotify;) {
    }
    // No window manager: the focus is given explicitly.
    XSetInputFocus(display, m_window, RevertToParent, CurrentTime);
    XSync(display, False);
}

XKeyRecorder::~XKeyRecorder()
{
    if (m_display)
        XCloseDisplay(static_cast<Display*>(m_display));
}

const std::vector<uint32_t>& XKeyRecorder::Pressed()
{
    Display* display = static_cast<Display*>(m_display);
    if (!display)
        return m_pressed;
    // The round trip brings in the events of presses the server has already handled, so the loop
    // below can drain the queue without blocking.
    XSync(display, False);
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        // MappingNotify arrives without being selected. Xlib caches the keymap, so the cache is
        // refreshed before later presses in the queue are looked up.
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
        } else if (event.type == KeyPress) {
            char text[16];
            KeySym keysym = NoSymbol;
            XLookupString(&event.xkey, text, sizeof text, &keysym, nullptr);
            // Presses of modifier keys are kept too, and a key without a symbol adds 0.
            m_pressed.push_back(uint32_t(keysym));
        }
    }
    return m_pressed;
}

} // namespace rdtest
