// What the session keyboard reads of a toolkit key event: the X key code, keysym and state the
// event carries natively, its text in UTF-16, and whether it was a press.
#include "ui/qt/remote/QtKeyEventAdapter.h"

#include "gui/host/Keyboard.h"

#include <QKeyEvent>

#include <gtest/gtest.h>

namespace {

TEST(QtKeyEventAdapterTest, TheNativeFieldsAndTheTextBecomeTheXKeyInput)
{
    // AltGr+e on a German layout: X key code 26, keysym EuroSign, Mod5 held before the event.
    const QKeyEvent press(QEvent::KeyPress, Qt::Key_E, Qt::NoModifier, 26, 0x20ac, 0x80, QString::fromUtf8("€"));
    const rdgui::XKeyInput input = rdgui::XKeyInputOf(press, 77);
    EXPECT_TRUE(input.isPress);
    EXPECT_EQ(input.xKeyCode, 26u);
    EXPECT_EQ(input.keysym, 0x20acu);
    EXPECT_EQ(input.state, 0x80u);
    EXPECT_EQ(input.text, u"€");
    EXPECT_EQ(input.windowNumber, 77);

    const QKeyEvent release(QEvent::KeyRelease, Qt::Key_E, Qt::NoModifier, 26, 0x20ac, 0x80);
    const rdgui::XKeyInput released = rdgui::XKeyInputOf(release, 77);
    EXPECT_FALSE(released.isPress);
    EXPECT_TRUE(released.text.empty());
}

} // namespace
