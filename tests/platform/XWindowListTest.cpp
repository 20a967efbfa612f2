// The window list on an Xvfb: the root's children front to back where no manager runs, the
// manager's stacking list where one does; unmapped windows left out, the owners' process IDs and
// class names read, and only the windows beneath a given one when asked.
#include "platform/XWindowList.h"

#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"

// gtest before Xlib: the X headers' macros would rewrite gtest's names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <memory>
#include <vector>

namespace xwindowlisttest {
namespace {

using rdplatform::ListedWindow;

class XWindowListTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!m_xvfb.Available())
            GTEST_SKIP() << "no X server for the test: " << m_xvfb.Problem();
        m_screen = std::make_unique<rdtest::XvfbScreen>(m_xvfb.Name());
        m_display = XOpenDisplay(m_xvfb.Name().c_str());
        ASSERT_TRUE(m_screen->Connected());
        ASSERT_TRUE(m_display);
        // Stacked bottom to top: back, hidden (unmapped), front; a border of 2 counts in the frame.
        m_back = m_screen->ShowWindow(10, 20, 300, 200, 0, 0xff0000);
        m_screen->SetWindowOwner(m_back, 4242, "Editor");
        m_front = m_screen->ShowWindow(100, 50, 96, 80, 2, 0x0000ff);
        m_screen->SetWindowOwner(m_front, 5353, "Viewer");
    }
    void TearDown() override
    {
        if (m_display)
            XCloseDisplay(m_display);
    }

    std::vector<uint64_t> Ids(uint64_t below = 0) const
    {
        std::vector<uint64_t> ids;
        for (const ListedWindow& window : rdplatform::ListWindowsFrontToBack(m_display, below))
            ids.push_back(window.id);
        return ids;
    }

    rdtest::XvfbServer m_xvfb{"640x480x24"};
    std::unique_ptr<rdtest::XvfbScreen> m_screen;
    Display* m_display = nullptr;
    uint64_t m_back = 0;
    uint64_t m_front = 0;
};

TEST_F(XWindowListTest, WithoutAManagerTheRootsViewableChildrenComeFrontToBackWithTheirOwners)
{
    const uint64_t unnamed = m_screen->ShowWindow(0, 0, 5, 5, 0, 0);
    XUnmapWindow(m_display, Window(unnamed));
    XSync(m_display, False);
    EXPECT_EQ(rdplatform::ListWindowsFrontToBack(m_display),
              (std::vector<ListedWindow>{{m_front, 5353, "Viewer", 100, 50, 100, 84},
                                         {m_back, 4242, "Editor", 10, 20, 300, 200}}));
    EXPECT_EQ(Ids(m_front), (std::vector<uint64_t>{m_back}));
    EXPECT_EQ(Ids(m_back), (std::vector<uint64_t>{}));
    // Beneath a window the list does not hold lie all of them.
    EXPECT_EQ(Ids(0x7ffffff0), (std::vector<uint64_t>{m_front, m_back}));
    EXPECT_EQ(rdplatform::ListWindowsFrontToBack(nullptr), (std::vector<ListedWindow>{}));
}

TEST_F(XWindowListTest, WithAManagerItsStackingListDecidesTheOrder)
{
    // The manager stacks the back window on top, whatever the server's order.
    m_screen->SetClientStacking({m_front, m_back});
    EXPECT_EQ(Ids(), (std::vector<uint64_t>{m_back, m_front}));
    EXPECT_EQ(Ids(m_back), (std::vector<uint64_t>{m_front}));
    // A window that the manager does not list is not there.
    m_screen->SetClientStacking({m_back});
    EXPECT_EQ(Ids(), (std::vector<uint64_t>{m_back}));
}

} // namespace
} // namespace xwindowlisttest
