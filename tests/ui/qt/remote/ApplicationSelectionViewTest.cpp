// The overlay's content offscreen, over a listed set of windows: the application under the pointer
// is framed, a click stores its process ID and ends selecting on every overlay, which then lets
// the pointer through; this program's own window marks nothing and a click there stores 0.
#include "ui/qt/remote/ApplicationSelectionView.h"

#include "settings/RDUserDefaults.h"
#include "settings/RDUserDefaultsResolver.h"
#include "support/TestUserSettings.h"
#include "ui/qt/kit/RDColor.h"
#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>

#include <memory>
#include <vector>

#include <unistd.h>

namespace rdgui {
namespace {

class ApplicationSelectionViewTest : public testing::Test {
protected:
    ApplicationSelectionViewTest()
    {
        rdtest::QtTestApplication::Ensure();
        defaults->addSettingsResolver(rdhelper::RDUserDefaultsResolver::userDefaultsResolverWithSettings(settings));
        defaults->setInteger(-1, ApplicationSelectionPicker::kPidKey);
        // Two screens side by side, each with its overlay.
        for (const QRect& frame : {QRect(0, 0, 400, 300), QRect(400, 0, 400, 300)}) {
            views.push_back(std::make_unique<ApplicationSelectionView>(frame));
            views.back()->SetWindowLister([this] { return windows; });
            views.back()->show();
        }
    }
    ~ApplicationSelectionViewTest() override
    {
        views.clear();
        rdhelper::RDUserDefaults::resetRDUserDefaults();
    }

    void Send(QEvent::Type type, ApplicationSelectionView& view, QPoint global)
    {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, QPointF(view.mapFromGlobal(global)), QPointF(global), button,
                          type == QEvent::MouseButtonPress ? button : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &event);
    }
    void Click(ApplicationSelectionView& view, QPoint global)
    {
        Send(QEvent::MouseMove, view, global);
        Send(QEvent::MouseButtonPress, view, global);
        Send(QEvent::MouseButtonRelease, view, global);
    }
    int64_t Stored() const { return defaults->integerForKey(ApplicationSelectionPicker::kPidKey); }
    std::vector<bool> Selecting() const
    {
        return {views[0]->IsSelecting(), views[1]->IsSelecting()};
    }

    const std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    const std::shared_ptr<rdhelper::RDUserDefaults> defaults = rdhelper::RDUserDefaults::rdUserDefaults();
    // The editor spans both screens; this program's window lies on the second.
    std::vector<rdplatform::ListedWindow> windows = {{1, 4242, "Editor", 350, 50, 100, 100},
                                                     {2, int32_t(::getpid()), "Self", 600, 100, 100, 100}};
    std::vector<std::unique_ptr<ApplicationSelectionView>> views;
};

TEST_F(ApplicationSelectionViewTest, TheApplicationUnderThePointerIsFramedAndAClickPicksItOnEveryScreen)
{
    Send(QEvent::MouseMove, *views[0], {360, 60});
    EXPECT_EQ(views[0]->Picker().AppPID(), 4242);
    EXPECT_EQ(views[0]->Picker().AppRects(), (std::vector<ApplicationRect>{{350, 50, 100, 100}}));
    const QImage picture = views[0]->grab().toImage();
    const QRgb frame = RDColor::colorWithName(RDColor::kApplicationSelectionColor).rgb();
    EXPECT_EQ(picture.pixel(351, 51), frame);
    EXPECT_EQ(picture.pixel(398, 52), frame);
    EXPECT_EQ(picture.pixel(352, 147), frame);
    EXPECT_NE(picture.pixel(100, 200), frame);

    Click(*views[0], {360, 60});
    EXPECT_EQ(Stored(), 4242);
    EXPECT_EQ(Selecting(), (std::vector<bool>{false, false}));
    for (const auto& view : views)
        EXPECT_TRUE(view->window()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Out of selecting mode the pointer changes nothing; one overlay taking it up again takes all.
    Send(QEvent::MouseMove, *views[1], {610, 110});
    EXPECT_EQ(views[1]->Picker().AppPID(), 0);
    views[1]->SetSelecting(true);
    EXPECT_EQ(Selecting(), (std::vector<bool>{true, true}));
    EXPECT_FALSE(views[0]->window()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(ApplicationSelectionViewTest, ThisProgramsOwnWindowMarksNothingAndAClickThereStoresZero)
{
    Send(QEvent::MouseMove, *views[1], {650, 150});
    EXPECT_EQ(views[1]->Picker().AppRects(), std::vector<ApplicationRect>{});
    const QRgb frame = RDColor::colorWithName(RDColor::kApplicationSelectionColor).rgb();
    EXPECT_NE(views[1]->grab().toImage().pixel(201, 101), frame);
    Click(*views[1], {650, 150});
    EXPECT_EQ(Stored(), 0);
    EXPECT_EQ(Selecting(), (std::vector<bool>{false, false}));
}

} // namespace
} // namespace rdgui
