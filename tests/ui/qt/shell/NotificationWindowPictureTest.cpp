// A notification about a person shows that person's picture at its left: the bordered placeholder
// until the cache has the picture, the picture once it is announced; one about nobody shows none.
#include "ui/qt/shell/NotificationWindow.h"

#include "ui/qt/account/AccountPictureImages.h"
#include "ui/qt/account/FakeAccountPictureSource.h"
#include "ui/qt/kit/EventNotificationNames.h"
#include "ui/qt/kit/NamedNotificationCenter.h"
#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QLabel>

namespace notificationwindowpicturetest {
namespace {

using rdgui::NotificationWindow;

QImage Shown(const NotificationWindow& window)
{
    const auto* picture = window.findChild<QLabel*>(QStringLiteral("picture"));
    return picture && picture->isVisibleTo(&window) ? picture->pixmap().toImage() : QImage();
}

TEST(NotificationWindowPictureTest, ANotificationAboutAPersonShowsThePersonsPicture)
{
    rdtest::EnsureApplication();
    const auto source = std::make_shared<rdtest::FakeAccountPictureSource>();
    rdgui::AccountPictureInterface bridge(source);
    NotificationWindow window({}, &bridge);
    const int side = NotificationWindow::kPictureSide;

    rdgui::NotificationContent content{L"Anna signed in.", L"Anna is online now.", 0, false, 77,
                                       "https://pictures.example.test/77"};
    window.SetContent(content);
    EXPECT_EQ(Shown(window).convertToFormat(QImage::Format_ARGB32_Premultiplied),
              rdgui::BorderedAccountPicturePlaceholder(side));
    ASSERT_FALSE(source->asked.empty());
    EXPECT_EQ(source->asked.back(), std::make_tuple(77u, std::string("https://pictures.example.test/77"), 64u, 2u));

    source->pictures[77] = Qt::magenta;
    rdgui::NamedNotificationCenter::defaultCenter().postNotification(
        QString::fromLatin1(rdgui::kRDEventAccountPictureChangedNotification),
        {{QString::fromLatin1(rdgui::kUserInfoAccountID), 77u}});
    EXPECT_EQ(Shown(window).pixelColor(side / 2, side / 2), QColor(Qt::magenta));

    content.accountId = 0;
    window.SetContent(content);
    EXPECT_TRUE(Shown(window).isNull());
}

} // namespace
} // namespace notificationwindowpicturetest
