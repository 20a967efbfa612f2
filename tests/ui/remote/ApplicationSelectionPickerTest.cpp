// Picking the application under the pointer: the front window under it decides, this program's own
// windows and those naming no process pick nothing, the picked application's frames are gathered
// with the inner ones dropped, and a click stores the process ID. Also against test windows of
// known process IDs on an Xvfb.
#include "ui/remote/ApplicationSelectionPicker.h"

#include "settings/RDUserDefaults.h"
#include "settings/RDUserDefaultsResolver.h"
#include "support/LogCapture.h"
#include "support/TestUserSettings.h"
#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

namespace rdgui {
// Readable failures.
inline void PrintTo(const ApplicationRect& rect, std::ostream* out)
{
    *out << "{" << rect.x << "," << rect.y << "," << rect.width << "," << rect.height << "}";
}
} // namespace rdgui

namespace applicationselectionpickertest {
namespace {

using rdgui::ApplicationRect;
using rdgui::ApplicationSelectionPicker;
using rdplatform::ListedWindow;
using Rects = std::vector<ApplicationRect>;

constexpr int32_t kOwnPid = 77;

// Front to back: a dialog of the editor reaching past its main window's right edge, the viewer
// over the editor's main window, a palette of the editor inside that window, this program's
// window, a nameless one.
const std::vector<ListedWindow> kWindows = {
    {1, 4242, "Editor", 380, 100, 50, 50},  {2, 5353, "Viewer", 80, 80, 200, 200},
    {3, 4242, "Editor", 20, 20, 30, 30},    {4, 4242, "Editor", 0, 0, 400, 300},
    {5, kOwnPid, "Self", 500, 0, 100, 100}, {6, 0, "", 700, 0, 100, 100},
};

struct Picked {
    int32_t pid;
    std::string name;
    Rects rects;
    bool operator==(const Picked&) const = default;
};

void PrintTo(const Picked& picked, std::ostream* out)
{
    *out << picked.pid << " " << picked.name << " " << testing::PrintToString(picked.rects);
}

Picked PickAt(int64_t x, int64_t y)
{
    ApplicationSelectionPicker picker([] { return kWindows; }, kOwnPid);
    picker.PointerMoved(x, y);
    return {picker.AppPID(), picker.AppName(), picker.AppRects()};
}

TEST(ApplicationSelectionPickerTest, TheFrontWindowUnderThePointerPicksItsApplication)
{
    const Rects editor = {{380, 100, 50, 50}, {0, 0, 400, 300}};
    EXPECT_EQ(PickAt(420, 120), (Picked{4242, "Editor", editor}));
    EXPECT_EQ(PickAt(90, 90), (Picked{5353, "Viewer", {{80, 80, 200, 200}}}));
    // The palette lies under the pointer but inside the main window: only the outer frames stay.
    EXPECT_EQ(PickAt(25, 25), (Picked{4242, "Editor", editor}));
    // The right and bottom edges are outside a window.
    EXPECT_EQ(PickAt(399, 299), (Picked{4242, "Editor", editor}));
    EXPECT_EQ(PickAt(400, 10), (Picked{0, "", {}}));
    // This program's window, a window naming no process and nothing at all pick nothing.
    EXPECT_EQ(PickAt(550, 50), (Picked{0, "", {}}));
    EXPECT_EQ(PickAt(750, 50), (Picked{0, "", {}}));
    EXPECT_EQ(PickAt(1000, 1000), (Picked{0, "", {}}));
}

TEST(ApplicationSelectionPickerTest, OnlyFramesInsideAnotherDifferentOneAreDropped)
{
    ApplicationSelectionPicker picker(nullptr, kOwnPid);
    const auto kept = [&](const Rects& rects) {
        picker.ReplaceAppRects(rects);
        return picker.AppRects();
    };
    EXPECT_EQ(kept({{10, 10, 5, 5}, {0, 0, 100, 100}}), (Rects{{0, 0, 100, 100}}));
    // Overlapping but not inside: both stay, in their order; equal frames are not different.
    EXPECT_EQ(kept({{50, 50, 100, 100}, {0, 0, 100, 100}}), (Rects{{50, 50, 100, 100}, {0, 0, 100, 100}}));
    EXPECT_EQ(kept({{0, 0, 10, 10}, {0, 0, 10, 10}}), (Rects{{0, 0, 10, 10}, {0, 0, 10, 10}}));
    // A move elsewhere starts again from nothing.
    picker.PointerMoved(5, 5);
    EXPECT_EQ(picker.AppRects(), Rects{});
}

class ApplicationSelectionPickerSelectTest : public testing::Test {
protected:
    ApplicationSelectionPickerSelectTest()
    {
        m_defaults->addSettingsResolver(rdhelper::RDUserDefaultsResolver::userDefaultsResolverWithSettings(m_settings));
    }
    ~ApplicationSelectionPickerSelectTest() override { rdhelper::RDUserDefaults::resetRDUserDefaults(); }

    const std::shared_ptr<rdtest::TestUserSettings> m_settings = std::make_shared<rdtest::TestUserSettings>();
    const std::shared_ptr<rdhelper::RDUserDefaults> m_defaults = rdhelper::RDUserDefaults::rdUserDefaults();
};

TEST_F(ApplicationSelectionPickerSelectTest, AClickStoresThePickedProcessOrZero)
{
    rdtest::LogCapture log;
    ApplicationSelectionPicker picker([] { return kWindows; }, kOwnPid);
    picker.PointerMoved(90, 90);
    picker.SelectApp();
    EXPECT_EQ(m_defaults->integerForKey(ApplicationSelectionPicker::kPidKey), 5353);
    EXPECT_NE(log.Text().find("ApplicationSelection selecting Viewer (PID:5353)"), std::string::npos);
    picker.PointerMoved(550, 50);
    picker.SelectApp();
    EXPECT_EQ(m_defaults->integerForKey(ApplicationSelectionPicker::kPidKey), 0);
}

TEST(ApplicationSelectionPickerOnXvfbTest, TestWindowsOfKnownProcessesArePickedAndTheOwnOneIsNot)
{
    rdtest::XvfbServer xvfb("640x480x24");
    if (!xvfb.Available())
        GTEST_SKIP() << "no X server for the test: " << xvfb.Problem();
    rdtest::XvfbScreen screen(xvfb.Name());
    ASSERT_TRUE(screen.Connected());
    void* const display = screen.XDisplay();
    const uint64_t editor = screen.ShowWindow(0, 0, 300, 200, 0, 0xff0000);
    screen.SetWindowOwner(editor, 4242, "Editor");
    const uint64_t editorDialog = screen.ShowWindow(400, 300, 100, 100, 0, 0x00ff00);
    screen.SetWindowOwner(editorDialog, 4242, "Editor");
    const uint64_t own = screen.ShowWindow(200, 100, 100, 100, 0, 0x0000ff);
    screen.SetWindowOwner(own, uint32_t(::getpid()), "Rondelmark");
    ApplicationSelectionPicker picker([display] { return rdplatform::ListWindowsFrontToBack(display); },
                                      int32_t(::getpid()));
    picker.PointerMoved(50, 50);
    EXPECT_EQ((Picked{picker.AppPID(), picker.AppName(), picker.AppRects()}),
              (Picked{4242, "Editor", {{400, 300, 100, 100}, {0, 0, 300, 200}}}));
    // Where this program's window lies over the editor's, nothing is picked.
    picker.PointerMoved(250, 150);
    EXPECT_EQ((Picked{picker.AppPID(), picker.AppName(), picker.AppRects()}), (Picked{0, "", {}}));
}

} // namespace
} // namespace applicationselectionpickertest
