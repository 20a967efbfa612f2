// The size hints of a top-level window: the aspect ratio as the window manager reads it, cleared
// by a zero ratio and by resize steps, and the window's other hints kept.
#include "platform/WindowManagerHints.h"

#include "support/XvfbServer.h"

// gtest before Xlib: the X headers' macros (None, Bool, Status) would rewrite gtest's names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

} // namespace
} // namespace windowmanagerhintstest
