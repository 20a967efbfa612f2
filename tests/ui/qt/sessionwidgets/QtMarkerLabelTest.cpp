// The participant marker's label window: the name, sized to fit, at the point the marker names,
// turned from the marker's bottom-left origin to the screen's top-left one.
#include "ui/qt/sessionwidgets/QtMarkerLabel.h"

#include "ui/qt/TestApplication.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

namespace rdgui {
namespace {

TEST(QtMarkerLabelTest, TheLabelShowsTheNameWhereTheMarkerPoints)
{
    rdtest::QtTestApplication::Ensure();
    QtMarkerLabel label;
    label.SetText(L"Ada Lovelace");
    EXPECT_EQ(label.Label().text(), QStringLiteral("Ada Lovelace"));
    const int narrow = label.Label().width();
    label.SetText(L"Ada Lovelace of the Analytical Engine");
    EXPECT_GT(label.Label().width(), narrow);
    const int height = QGuiApplication::primaryScreen()->geometry().height();
    label.PlaceTopLeft(120, height - 40);
    EXPECT_EQ(label.Label().pos(), QPoint(120, 40));
    label.PlaceTopLeft(0, height);
    EXPECT_EQ(label.Label().pos(), QPoint(0, 0));
    EXPECT_FALSE(label.Label().isVisible());
    label.SetVisible(true);
    EXPECT_TRUE(label.Label().isVisible());
    label.SetVisible(false);
    EXPECT_FALSE(label.Label().isVisible());
    // Only a window above the others, never one that takes the keyboard or the mouse.
    EXPECT_TRUE(label.Label().windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(label.Label().windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
}

} // namespace
} // namespace rdgui
