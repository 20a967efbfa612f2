/*
 * Opens a small window on an X display, gives it the keyboard focus and turns the key presses it
 * receives into keysyms. When the display opens, the constructor waits until the window is mapped
 * before it sets the focus, so keys injected afterwards can reach it. Reading takes events from
 * this one connection and translates each press with a keymap fetched at that moment.
 */
#include "support/XKeyReader.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>

#include <poll.h>

namespace rdtest {

namespace {

Display* D(void* display)
{
    return static_cast<Display*>(display);
}

} // namespace

XKeyReader::XKeyReader(const std::string& displayName) : m_display(XOpenDisplay(displayName.c_str()))
{
    if (!m_display)
        return;
    Display* display = D(m_display);
    m_window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
    XSelectInput(display, m_window, KeyPressMask | StructureNotifyMask);
    XMapWindow(display, m_window);
    XEvent event;
    // A window that is not viewable yet cannot take the focus (BadMatch), so MapNotify has to come
    // first.
    do {
        XWindowEvent(display, m_window, StructureNotifyMask, &event);
    } while (event.type != MapNotify);
    // No window manager gives the focus.
    XSetInputFocus(display, m_window, RevertToParent, CurrentTime);
    XSync(display, False);
}

XKeyReader::~XKeyReader()
{
    if (m_display)
        XCloseDisplay(D(m_display));
}

std::vector<uint32_t> XKeyReader::Read(std::size_t count)
{
    Display* display = D(m_display);
    std::vector<uint32_t> syms;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (syms.size() < count && std::chrono::steady_clock::now() < end) {
        // Events already in Xlib's queue would not wake poll, so the socket is waited on only when
        // that queue is empty. The 100 ms limit lets the loop check its deadline again.
        if (XPending(display) == 0) {
            pollfd wait = {ConnectionNumber(display), POLLIN, 0};
            ::poll(&wait, 1, 100);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == KeyPress) {
            // The keymap as the server has it now, after the press: a key injector may have
            // mapped the key just before it, later than a cached keymap was read.
            XkbDescPtr keymap = XkbGetMap(display, XkbAllClientInfoMask, XkbUseCoreKbd);
            KeySym sym = NoSymbol;
            unsigned int consumed = 0;
            if (keymap) {
                XkbTranslateKeyCode(keymap, KeyCode(event.xkey.keycode), event.xkey.state, &consumed, &sym);
                XkbFreeKeyboard(keymap, 0, True);
            }
            if (!IsModifierKey(sym) && sym != XK_ISO_Level3_Shift)
                syms.push_back(uint32_t(sym));
        }
    }
    return syms;
}

int XKeyReader::KeysDown()
{
    char keys[32] = {};
    XQueryKeymap(D(m_display), keys);
    int down = 0;
    // Without the cast a byte of 0x80 could be sign-extended and count as 25 bits instead of 1.
    for (char byte : keys)
        down += __builtin_popcount(static_cast<unsigned char>(byte));
    return down;
}

} // namespace rdtest
