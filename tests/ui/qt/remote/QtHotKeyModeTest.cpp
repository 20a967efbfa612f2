// The hot keys held off under X11: the widget with the focus grabs the keyboard while the manager
// is active and gives it back once; a grab another widget took since is left alone. And the
// partner's cursor image as Qt's image and pointer.
#include "ui/qt/remote/QtHotKeyMode.h"

#include "gui/remote/RemoteCursorImage.h"
#include "ui/qt/remote/QtCursorConversion.h"
#include "ui/qt/TestApplication.h"
#include "ui/remote/HotKeyManager.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <memory>

namespace {

using rdgui::HotKeyManager;
using rdgui::HotKeyModeService;

class QtHotKeyModeTest : public testing::Test {
protected:
    QtHotKeyModeTest()
    {
        rdtest::QtTestApplication::Ensure();
        HotKeyModeService::Register(std::make_shared<rdgui::QtHotKeyMode>());
    }
    ~QtHotKeyModeTest() override { HotKeyModeService::Register(nullptr); }

    // A shown window whose widget has the focus.
    void Focus(QWidget& window, QWidget& widget)
    {
        window.show();
        QApplication::setActiveWindow(&window);
        widget.setFocusPolicy(Qt::StrongFocus);
        widget.setFocus();
        QApplication::processEvents();
    }
};

TEST_F(QtHotKeyModeTest, TheFocusedViewHoldsTheKeyboardWhileActive)
{
    QWidget window;
    QWidget* view = new QWidget(&window);
    Focus(window, *view);
    ASSERT_EQ(QApplication::focusWidget(), view);

    auto manager = HotKeyManager::Create();
    EXPECT_TRUE(manager->IsProcessTrusted());
    EXPECT_TRUE(manager->TryActivatingAndShowDialog(true));
    EXPECT_EQ(QWidget::keyboardGrabber(), view);
    EXPECT_TRUE(manager->TryActivatingAndShowDialog(true));
    manager->TryDeactivating();
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);

    // Another widget's later grab stays when the manager goes.
    EXPECT_TRUE(manager->TryActivatingAndShowDialog(false));
    QWidget* other = new QWidget(&window);
    other->grabKeyboard();
    manager.reset();
    EXPECT_EQ(QWidget::keyboardGrabber(), other);
    other->releaseKeyboard();
}

TEST_F(QtHotKeyModeTest, NothingIsGrabbedWithoutAFocusedWidget)
{
    QApplication::setActiveWindow(nullptr);
    if (QApplication::focusWidget())
        GTEST_SKIP() << "a focus widget is left";
    EXPECT_FALSE(HotKeyManager::Create()->TryActivatingAndShowDialog(false));
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
}

TEST(QtCursorConversionTest, ThePartnersImageKeepsItsWordsAndHotSpot)
{
    rdtest::QtTestApplication::Ensure();
    rdgui::RemoteCursorImage image;
    image.width = 2;
    image.height = 1;
    image.hotSpot = NSPoint{1, 0};
    image.argb = {0x80FF0000, 0x00000000};
    const QImage qimage = rdgui::CursorQImage(image);
    ASSERT_FALSE(qimage.isNull());
    EXPECT_EQ(qimage.pixel(0, 0), 0x80FF0000u);
    EXPECT_EQ(qimage.pixel(1, 0), 0u);
    const QCursor cursor = rdgui::CursorQCursor(image);
    EXPECT_EQ(cursor.shape(), Qt::BitmapCursor);
    EXPECT_EQ(cursor.hotSpot(), QPoint(1, 0));

    image.argb.pop_back();
    EXPECT_TRUE(rdgui::CursorQImage(image).isNull());
    EXPECT_EQ(rdgui::CursorQCursor(image).shape(), Qt::ArrowCursor);
}

} // namespace
