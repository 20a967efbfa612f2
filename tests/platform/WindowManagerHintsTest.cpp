// The size hints of a top-level window: the aspect ratio as the window manager reads it, cleared
// by a zero ratio and by resize steps, and the window's other hints kept. The above-on-all-desktops
// state: written into an unmapped window's properties, asked of a running manager once mapped.
#include "platform/WindowManagerHints.h"

#include "support/Eventually.h"
#include "support/XvfbServer.h"

// gtest before Xlib: the X headers' macros (None, Bool, Status) would rewrite gtest's names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <string>
#include <vector>

namespace windowmanagerhintstest {
namespace {

struct Hints {
    bool aspect = false;
    int aspectX = 0;
    int aspectY = 0;
    bool increments = false;
    int incrementX = 0;
    bool minimum = false;
    bool operator==(const Hints&) const = default;
};

class WindowManagerHintsTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!m_xvfb.Available())
            GTEST_SKIP() << "no X server for the test: " << m_xvfb.Problem();
        m_display = XOpenDisplay(m_xvfb.Name().c_str());
        ASSERT_TRUE(m_display);
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 320, 200, 0, 0, 0);
        XSizeHints minimum{};
        minimum.flags = PMinSize;
        minimum.min_width = 50;
        minimum.min_height = 40;
        XSetWMNormalHints(m_display, m_window, &minimum);
    }
    void TearDown() override
    {
        if (!m_display)
            return;
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    Hints Read() const
    {
        XSizeHints hints{};
        long supplied = 0;
        XGetWMNormalHints(m_display, m_window, &hints, &supplied);
        Hints read;
        read.aspect = hints.flags & PAspect;
        if (read.aspect) {
            read.aspectX = hints.min_aspect.x;
            read.aspectY = hints.min_aspect.y;
        }
        read.increments = hints.flags & PResizeInc;
        if (read.increments)
            read.incrementX = hints.width_inc;
        read.minimum = (hints.flags & PMinSize) && hints.min_width == 50;
        return read;
    }

    rdtest::XvfbServer m_xvfb;
    Display* m_display = nullptr;
    Window m_window = 0;
};

TEST_F(WindowManagerHintsTest, TheAspectRatioIsSetClearedAndGivesWayToResizeSteps)
{
    ASSERT_TRUE(rdplatform::SetWindowAspectRatio(m_display, m_window, 1920, 1080));
    EXPECT_EQ(Read(), (Hints{true, 10000, 5625, false, 0, true}));
    ASSERT_TRUE(rdplatform::SetWindowAspectRatio(m_display, m_window, 600, 800));
    EXPECT_EQ(Read(), (Hints{true, 7500, 10000, false, 0, true}));
    ASSERT_TRUE(rdplatform::SetWindowAspectRatio(m_display, m_window, 0, 0));
    EXPECT_EQ(Read(), (Hints{false, 0, 0, false, 0, true}));
    rdplatform::SetWindowAspectRatio(m_display, m_window, 4, 3);
    ASSERT_TRUE(rdplatform::SetWindowResizeIncrements(m_display, m_window, 0, 1));
    EXPECT_EQ(Read(), (Hints{false, 0, 0, true, 1, true}));

    EXPECT_FALSE(rdplatform::SetWindowAspectRatio(nullptr, m_window, 4, 3));
    EXPECT_FALSE(rdplatform::SetWindowAspectRatio(m_display, 0, 4, 3));
}

std::vector<std::string> AtomNames(Display* display, const long* atoms, int count)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        char* name = atoms[i] ? XGetAtomName(display, Atom(atoms[i])) : nullptr;
        names.push_back(name ? name : "");
        if (name)
            XFree(name);
    }
    return names;
}

// The window's 32-bit property as numbers; empty when it is not set.
std::vector<long> Property32(Display* display, Window window, const char* name)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 64, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) == Success &&
        data && format == 32) {
        // Xlib hands 32-bit items out as longs, sign-extended.
        const auto* longs = reinterpret_cast<long*>(data);
        for (unsigned long i = 0; i < count; ++i)
            values.push_back(longs[i] & 0xFFFFFFFFL);
    }
    if (data)
        XFree(data);
    return values;
}

TEST_F(WindowManagerHintsTest, AnUnmappedWindowGetsItsStatesMergedAndEveryDesktop)
{
    const long modal = long(XInternAtom(m_display, "_NET_WM_STATE_MODAL", False));
    XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&modal), 1);
    // Twice, as the overlay does around mapping: no state stands twice.
    ASSERT_TRUE(rdplatform::KeepWindowAboveOnAllDesktops(m_display, m_window));
    ASSERT_TRUE(rdplatform::KeepWindowAboveOnAllDesktops(m_display, m_window));
    const auto states = Property32(m_display, m_window, "_NET_WM_STATE");
    EXPECT_EQ(AtomNames(m_display, states.data(), int(states.size())),
              (std::vector<std::string>{"_NET_WM_STATE_MODAL", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY"}));
    EXPECT_EQ(Property32(m_display, m_window, "_NET_WM_DESKTOP"), (std::vector<long>{0xFFFFFFFF}));

    EXPECT_FALSE(rdplatform::KeepWindowAboveOnAllDesktops(nullptr, m_window));
    EXPECT_FALSE(rdplatform::KeepWindowAboveOnAllDesktops(m_display, 0));
}

TEST_F(WindowManagerHintsTest, AMappedWindowAsksTheRunningManager)
{
    // A manager of our own on a second connection: it names its check window and takes the
    // root's redirection, so it gets the map request and the client messages.
    Display* manager = XOpenDisplay(m_xvfb.Name().c_str());
    ASSERT_TRUE(manager);
    const Window root = DefaultRootWindow(manager);
    const Window check = XCreateSimpleWindow(manager, root, 0, 0, 1, 1, 0, 0, 0);
    const Atom checkAtom = XInternAtom(manager, "_NET_SUPPORTING_WM_CHECK", False);
    for (const Window window : {root, check})
        XChangeProperty(manager, window, checkAtom, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&check), 1);
    XSelectInput(manager, root, SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(manager, False);

    XMapWindow(m_display, m_window);
    XSync(m_display, False);
    std::vector<std::vector<std::string>> messages;
    bool mapped = false;
    const auto next = [&](XEvent& event) {
        return rdtest::Eventually([&] { return XPending(manager) > 0; }) && (XNextEvent(manager, &event), true);
    };
    XEvent event{};
    while (messages.size() < 2 && next(event)) {
        if (event.type == MapRequest && !mapped) {
            XMapWindow(manager, event.xmaprequest.window);
            XSync(manager, False);
            mapped = true;
            ASSERT_TRUE(rdplatform::KeepWindowAboveOnAllDesktops(m_display, m_window));
        } else if (event.type == ClientMessage && event.xclient.window == m_window) {
            const long type = long(event.xclient.message_type);
            std::vector<std::string> message = AtomNames(manager, &type, 1);
            const auto* data = event.xclient.data.l;
            if (message[0] == "_NET_WM_STATE") {
                message.push_back(std::to_string(data[0] & 0xFFFFFFFFL));
                for (const auto& name : AtomNames(manager, data + 1, 2))
                    message.push_back(name);
            } else {
                message.push_back(std::to_string(data[0] & 0xFFFFFFFFL));
            }
            messages.push_back(message);
        }
    }
    EXPECT_EQ(messages, (std::vector<std::vector<std::string>>{
                            {"_NET_WM_STATE", "1", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY"},
                            {"_NET_WM_DESKTOP", "4294967295"}}));
    // The manager's properties are left to it.
    EXPECT_TRUE(Property32(m_display, m_window, "_NET_WM_STATE").empty());
    EXPECT_TRUE(Property32(m_display, m_window, "_NET_WM_DESKTOP").empty());
    XCloseDisplay(manager);
}

} // namespace
} // namespace windowmanagerhintstest
