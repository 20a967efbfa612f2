// A notification about a person shows that person's picture at its left: the bordered placeholder
// until the cache has the picture, the picture once it is announced; one about nobody, or about a
// person without a picture address, shows the program's icon.
#include "ui/qt/shell/NotificationWindow.h"

#include "ui/qt/account/AccountPictureImages.h"
#include "ui/qt/account/FakeAccountPictureSource.h"
#include "ui/qt/kit/EventNotificationNames.h"
#include "ui/qt/kit/NamedNotificationCenter.h"
#include "ui/qt/kit/ThemeIcons.h"
#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QLabel>

#include <string>
#include <utility>

namespace notificationwindowpicturetest {
namespace {

using rdgui::NotificationWindow;

// Gives a null image when the label is missing or hidden. The window is never shown here, so
// isVisible() would be false for the label; isVisibleTo() tells whether it would appear along with
// the window.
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
    // QImage's equality also compares pixel formats, hence the conversion first.
    EXPECT_EQ(Shown(window).convertToFormat(QImage::Format_ARGB32_Premultiplied),
              rdgui::BorderedAccountPicturePlaceholder(side));
    // Stops the test here if nothing was asked, as back() on an empty container is undefined.
    ASSERT_FALSE(source->asked.empty());
    EXPECT_EQ(source->asked.back(), std::make_tuple(77u, std::string("https://pictures.example.test/77"), 64u, 2u));

    // The picture must be in the source before the change is announced. SetContent isn't called
    // again and no events are pumped, so the notification alone has to update the label before
    // postNotification returns.
    source->pictures[77] = Qt::magenta;
    rdgui::NamedNotificationCenter::defaultCenter().postNotification(
        QString::fromLatin1(rdgui::kRDEventAccountPictureChangedNotification),
        {{QString::fromLatin1(rdgui::kUserInfoAccountID), 77u}});
    EXPECT_EQ(Shown(window).pixelColor(side / 2, side / 2), QColor(Qt::magenta));

    const QImage icon = rdgui::ApplicationIcon().pixmap(side, side).toImage();
    // A null icon would equal the null image of a hidden label, and the comparisons below would
    // pass without a picture.
    ASSERT_FALSE(icon.isNull());
    // Each pair lacks one half: account 0 with an address, then account 77 without one, though the
    // source holds a picture for 77.
    for (const auto& [account, address] : {std::pair<uint32_t, std::string>{0, "https://pictures.example.test/77"},
                                           std::pair<uint32_t, std::string>{77, ""}}) {
        content.accountId = account;
        content.accountPictureURL = address;
        window.SetContent(content);
        EXPECT_EQ(Shown(window), icon) << account << " " << address;
    }
}

} // namespace
} // namespace notificationwindowpicturetest
