// The contacts window's status button offscreen: where its image, accessory and text go, the text
// cut in the middle with and without an accessory, and the state images that fall back.
#include "ui/qt/account/BuddyWindowStatusButton.h"

#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>

namespace buddywindowstatusbuttontest {
namespace {

using rdgui::BuddyWindowStatusButton;

QPixmap Filled(int size, QColor color)
{
    QPixmap pixmap(size, size);
    pixmap.fill(color);
    return pixmap;
}

TEST(BuddyWindowStatusButtonTest, TheTextFitsBetweenImageAndAccessoryOrEndsFivePixelsBeforeTheEdge)
{
    rdtest::EnsureApplication();
    QFont font;
    font.setPixelSize(BuddyWindowStatusButton::kFontPixelSize);
    const QString text = QStringLiteral("Online and ready for a session with everyone who asks");
    const QSize size(160, 24);
    struct Case {
        const char* name;
        QSize image, accessory;
        int left, right;
    };
    const Case cases[] = {
        {"image and accessory", {16, 16}, {12, 12}, 2 + 16 + 7, 160 - 12 - 5},
        {"image only", {16, 16}, {}, 2 + 16 + 7, 160 - 5},
        {"neither", {}, {}, 7, 160 - 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto layout = BuddyWindowStatusButton::LayoutFor(size, c.image, c.accessory, text, font);
        EXPECT_EQ(layout.text.x(), c.left);
        EXPECT_LE(layout.text.right() + 1, c.right);
        EXPECT_GT(layout.text.width(), 0);
        // Cut in the middle: the text's start and end stay.
        EXPECT_NE(layout.shownText, text);
        EXPECT_TRUE(layout.shownText.startsWith(QStringLiteral("On"))) << layout.shownText.toStdString();
        EXPECT_TRUE(layout.shownText.endsWith(QStringLiteral("ks"))) << layout.shownText.toStdString();
        EXPECT_LE(QFontMetrics(font).horizontalAdvance(layout.shownText), c.right - c.left);
    }
    const auto layout = BuddyWindowStatusButton::LayoutFor(size, {16, 16}, {12, 12}, text, font);
    EXPECT_EQ(layout.image, QRect(2, 4, 16, 16));
    EXPECT_EQ(layout.accessory, QRect(160 - 12 - 5, 6, 12, 12));
    // A short text is shown whole.
    EXPECT_EQ(BuddyWindowStatusButton::LayoutFor(size, {}, {}, QStringLiteral("Online"), font).shownText,
              QStringLiteral("Online"));
}

TEST(BuddyWindowStatusButtonTest, AStateWithoutAnImageShowsTheDefaultOneAndTheTextIsDrawnInWhite)
{
    rdtest::EnsureApplication();
    BuddyWindowStatusButton button;
    button.resize(160, 24);
    button.SetImage(BuddyWindowStatusButton::Default, Filled(16, Qt::green));
    button.SetImage(BuddyWindowStatusButton::Push, Filled(16, Qt::red));
    EXPECT_EQ(button.ImageFor(BuddyWindowStatusButton::Mouseover).toImage().pixelColor(0, 0), QColor(Qt::green));
    EXPECT_EQ(button.ImageFor(BuddyWindowStatusButton::Push).toImage().pixelColor(0, 0), QColor(Qt::red));
    button.SetStatusText(QStringLiteral("Online and ready for a session with everyone who asks"));
    const QImage drawn = button.grab().toImage();
    EXPECT_EQ(drawn.pixelColor(2 + 8, 12), QColor(Qt::green));
    const auto layout = button.CurrentLayout();
    bool white = false;
    for (int x = layout.text.left(); x <= layout.text.right() && !white; ++x)
        for (int y = layout.text.top(); y <= layout.text.bottom() && !white; ++y)
            white = drawn.pixelColor(x, y) == QColor(Qt::white);
    EXPECT_TRUE(white) << "no text drawn";
    // Nothing of the text reaches the margin at the right.
    for (int x = 160 - 5; x < 159; ++x)
        for (int y = 1; y < 23; ++y)
            EXPECT_NE(drawn.pixelColor(x, y), QColor(Qt::white)) << x << "," << y;
}

} // namespace
} // namespace buddywindowstatusbuttontest
