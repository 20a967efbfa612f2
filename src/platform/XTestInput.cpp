#include "platform/XTestInput.h"

#include "platform/MonotonicClock.h"
#include "platform/XServer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <memory>


namespace rdplatform {

namespace {


class X11XTestInput final : public PointerInput {
public:
    explicit X11XTestInput(Display* display) : m_display(display), m_root(DefaultRootWindow(display))
    {
        // The root window's configure notices tell of RandR's size changes.
        XSelectInput(m_display, m_root, StructureNotifyMask);
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(m_display, m_root, &attributes)) {
            m_width = uint32_t(attributes.width);
            m_height = uint32_t(attributes.height);
        }
    }
    ~X11XTestInput() override { XCloseDisplay(m_display); }
    X11XTestInput(const X11XTestInput&) = delete;
    X11XTestInput& operator=(const X11XTestInput&) = delete;

    uint32_t Width() override
    {
        DrainEvents();
        return m_width;
    }
    uint32_t Height() override
    {
        DrainEvents();
        return m_height;
    }
    void MoveTo(int32_t x, int32_t y) override { XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime); }
    void SetButton(unsigned button, bool pressed) override
    {
        if (button >= 1 && button <= kLastButton)
            XTestFakeButtonEvent(m_display, button, pressed ? True : False, CurrentTime);
    }
    void Flush() override { XFlush(m_display); }
    // A press goes where the server sends it: to the deepest window under the pointer, by the
    // windows' stacking and input shapes (a window that lets clicks through is not on the way). The
    // pointer is moved there first, as the press would move it anyway.
    bool IsOnWindow(int32_t x, int32_t y, const std::vector<uint64_t>& windows) override
    {
        if (windows.empty())
            return false;
        XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
        XSync(m_display, False);
        Window window = m_root;
        for (int depth = 0; depth < 64; ++depth) {
            Window root = 0, child = 0;
            int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
            unsigned mask = 0;
            if (!XQueryPointer(m_display, window, &root, &child, &rootX, &rootY, &windowX, &windowY, &mask) ||
                child == 0)
                return false;
            if (std::find(windows.begin(), windows.end(), uint64_t(child)) != windows.end())
                return true;
            window = child;
        }
        return false;
    }

private:
    // The server's notices are read at most once an interval: reading asks the kernel each time,
    // which would double the cost of a move.
    void DrainEvents()
    {
        const uint64_t now = MonotonicClock::NowMilliseconds();
        if (m_drained && now - m_lastDrain < kSizeCheckMilliseconds)
            return;
        m_drained = true;
        m_lastDrain = now;
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == ConfigureNotify && event.xconfigure.window == m_root) {
                m_width = uint32_t(event.xconfigure.width);
                m_height = uint32_t(event.xconfigure.height);
            }
        }
    }

    static constexpr uint64_t kSizeCheckMilliseconds = 100;

    Display* const m_display;
    const Window m_root;
    bool m_drained = false;
    uint64_t m_lastDrain = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
};

class X11KeyboardFocus final : public KeyboardFocus {
public:
    explicit X11KeyboardFocus(Display* display) : m_display(display), m_root(DefaultRootWindow(display)) {}
    ~X11KeyboardFocus() override { XCloseDisplay(m_display); }
    X11KeyboardFocus(const X11KeyboardFocus&) = delete;
    X11KeyboardFocus& operator=(const X11KeyboardFocus&) = delete;

    // The focus window and its ancestors up to the root; a window that went away ends the walk
    // (its request fails, the error is ignored).
    bool IsOnWindow(const std::vector<uint64_t>& windows) override
    {
        if (windows.empty())
            return false;
        Window window = 0;
        int revert = 0;
        XGetInputFocus(m_display, &window, &revert);
        if (window == PointerRoot)
            window = WindowUnderPointer();
        for (int depth = 0; depth < 64 && window != None && window != m_root; ++depth) {
            if (std::find(windows.begin(), windows.end(), uint64_t(window)) != windows.end())
                return true;
            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(m_display, window, &root, &parent, &children, &count))
                return false;
            if (children)
                XFree(children);
            window = parent;
        }
        return false;
    }

private:
    // The deepest window under the pointer, as the server hands keys to it with PointerRoot.
    Window WindowUnderPointer()
    {
        Window window = m_root;
        for (int depth = 0; depth < 64; ++depth) {
            Window root = 0, child = 0;
            int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
            unsigned mask = 0;
            if (!XQueryPointer(m_display, window, &root, &child, &rootX, &rootY, &windowX, &windowY, &mask) ||
                child == None)
                return window;
            window = child;
        }
        return window;
    }

    Display* const m_display;
    const Window m_root;
};

} // namespace

std::unique_ptr<KeyboardFocus> XTestInput::OpenFocus(const std::string& displayName, std::string* problem)
{
    Display* display = OpenXDisplay(displayName);
    if (display == nullptr) {
        if (problem)
            *problem = "cannot open the display " + (displayName.empty() ? std::string("$DISPLAY") : displayName);
        return nullptr;
    }
    return std::make_unique<X11KeyboardFocus>(display);
}

std::unique_ptr<PointerInput> XTestInput::Open(const std::string& displayName, std::string* problem)
{
    Display* display = OpenXDisplay(displayName);
    if (display == nullptr) {
        if (problem)
            *problem = "cannot open the display " + (displayName.empty() ? std::string("$DISPLAY") : displayName);
        return nullptr;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        XCloseDisplay(display);
        if (problem)
            *problem = "the display has no XTest extension";
        return nullptr;
    }
    return std::make_unique<X11XTestInput>(display);
}

} // namespace rdplatform
