#include "ui/qt/remote/RDBlueButton.h"

#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEnterEvent>
#include <QImage>

namespace rdgui {
namespace {

TEST(RDBlueButtonTest, ThirtyTwoHighWithWhiteTextAndAnImageSetPerState)
{
    rdtest::EnsureApplication();
    RDBlueButton button(QStringLiteral("Connect"));
    button.resize(120, 40);
    EXPECT_EQ(button.height(), RDBlueButton::kHeight);
    EXPECT_EQ(button.palette().color(QPalette::ButtonText), QColor(Qt::white));

    using Images = RDBlueButton::Images;
    EXPECT_EQ(button.CurrentImages(), (Images{"blue_button_edge", "blue_button_center"}));
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(&button, &enter);
    EXPECT_EQ(button.CurrentImages(), (Images{"blue_button_edge_mouseover", "blue_button_center_mouseover"}));
    button.setDown(true);
    EXPECT_EQ(button.CurrentImages(), (Images{"blue_button_edge_click", "blue_button_center_click"}));
    button.setDown(false);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&button, &leave);
    EXPECT_EQ(button.CurrentImages(), (Images{"blue_button_edge", "blue_button_center"}));

    // Drawn blue across its width.
    const QImage picture = button.grab().toImage();
    const QColor centre = picture.pixelColor(60, 4);
    EXPECT_GT(centre.blue(), centre.red());
}

} // namespace
} // namespace rdgui
