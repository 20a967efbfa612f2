// Which window a press lands on, on an Xvfb: a window kept from remote input takes a press only
// where it is the uppermost window at the point, never through a window that covers it.
#include "platform/XTestInput.h"

#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"

// gtest before Xlib: the X headers' macros would rewrite gtest's names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace xtestinputtest {
namespace {

// An Xvfb whose first window, at the top left, is the one kept from remote input.
class XTestInputTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!xvfb.Available())
            GTEST_SKIP() << "no X server for the test: " << xvfb.Problem();
        screen.emplace(xvfb.Name());
        ASSERT_TRUE(screen->Connected());
        kept = screen->ShowWindow(0, 0, 200, 100, 0, 0xff0000);
    }

    rdtest::XvfbServer xvfb{"640x480x24"};
    std::optional<rdtest::XvfbScreen> screen;
    uint64_t kept = 0;
};

TEST_F(XTestInputTest, AKeptWindowTakesAPressOnlyWhereItIsUppermost)
{
    // Bottom to top: the kept window, then another that covers its left half.
    const uint64_t cover = screen->ShowWindow(0, 0, 100, 100, 0, 0x00ff00);
    const std::unique_ptr<rdplatform::PointerInput> input = rdplatform::XTestInput::Open(xvfb.Name());
    ASSERT_TRUE(input);
    const std::vector<uint64_t> keptOnly{kept};

    struct Case {
        int x, y;
        std::vector<uint64_t> windows;
        bool onKept;
    };
    for (const Case& c : std::vector<Case>{{150, 50, keptOnly, true},   // the kept window's own part
                                           {50, 50, keptOnly, false},   // covered there
                                           {50, 50, {cover}, true},     // the covering one kept
                                           {300, 300, keptOnly, false}, // on the root
                                           {150, 50, {}, false},        // nothing kept
                                           {150, 50, {0x7ffffff0}, false}})
        EXPECT_EQ(input->IsOnWindow(c.x, c.y, c.windows), c.onKept) << c.x << "," << c.y;

    // A kept window inside the uppermost one (as a manager's frame holds its client).
    Display* display = XOpenDisplay(xvfb.Name().c_str());
    ASSERT_TRUE(display);
    const Window inner = XCreateSimpleWindow(display, Window(cover), 10, 10, 30, 30, 0, 0, 0);
    XMapWindow(display, inner);
    XSync(display, False);
    EXPECT_TRUE(input->IsOnWindow(20, 20, {uint64_t(inner)}));
    EXPECT_FALSE(input->IsOnWindow(80, 80, {uint64_t(inner)}));
    XCloseDisplay(display);
}

// A window whose input shape is empty (a click-through overlay, which any local program or one the
// partner starts may map) is uppermost by its box, yet the server hands a press at the point to the
// window beneath it: the kept window there still refuses the press.
TEST_F(XTestInputTest, AClickThroughWindowDoesNotUncoverAKeptWindow)
{
    const uint64_t overlay = screen->ShowWindow(0, 0, 640, 480, 0, 0x00ff00);
    Display* display = XOpenDisplay(xvfb.Name().c_str());
    ASSERT_TRUE(display);
    XShapeCombineRectangles(display, Window(overlay), ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, 50, 50);
    XSync(display, False);
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    ASSERT_TRUE(XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask));
    // The server's own answer: the pointer is on the kept window, where a press goes.
    ASSERT_EQ(uint64_t(child), kept);
    const std::unique_ptr<rdplatform::PointerInput> input = rdplatform::XTestInput::Open(xvfb.Name());
    ASSERT_TRUE(input);
    EXPECT_TRUE(input->IsOnWindow(50, 50, {kept}));
    XCloseDisplay(display);
}

} // namespace
} // namespace xtestinputtest
