// A partner's video tile before the video starts: it shows the partner's account picture once the
// cache has it (the largest loaded size that fits the tile, unbordered), and the video replaces it
// for good.
#include "ui/qt/widgets/QtVideoView.h"

#include "ui/qt/account/FakeAccountPictureSource.h"
#include "ui/qt/kit/EventNotificationNames.h"
#include "ui/qt/kit/NamedNotificationCenter.h"
#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QLabel>

namespace qtvideoviewpicturetest {
namespace {

void PostChange(uint32_t accountId)
{
    rdgui::NamedNotificationCenter::defaultCenter().postNotification(
        QString::fromLatin1(rdgui::kRDEventAccountPictureChangedNotification),
        {{QString::fromLatin1(rdgui::kUserInfoAccountID), accountId}});
}

TEST(QtVideoViewPictureTest, AWaitingTileShowsThePartnersPictureUntilItsVideoComes)
{
    rdtest::EnsureApplication();
    const auto source = std::make_shared<rdtest::FakeAccountPictureSource>();
    rdgui::AccountPictureInterface bridge(source);
    rdgui::QtVideoView view(nullptr, &bridge);
    view.setTilePerson(5, 77, QStringLiteral("https://pictures.example.test/77"));
    QLabel* tile = view.tile(5);
    ASSERT_TRUE(tile);
    // No picture yet: the tile keeps its sentence.
    EXPECT_TRUE(tile->pixmap().isNull());
    EXPECT_EQ(tile->text(), QStringLiteral("The partner's video has not started yet."));
    const std::vector<rdtest::FakeAccountPictureSource::Question> asked = {
        {77, "https://pictures.example.test/77", 128, 2}, {77, "https://pictures.example.test/77", 256, 2}};
    EXPECT_EQ(source->asked, asked);

    source->pictures[77] = Qt::magenta;
    PostChange(77);
    // 256 does not fit the tile's height.
    EXPECT_EQ(tile->pixmap().size(), QSize(128, 128));
    EXPECT_EQ(tile->pixmap().toImage().pixelColor(64, 64), QColor(Qt::magenta));

    QImage frame(160, 120, QImage::Format_RGB32);
    frame.fill(Qt::darkBlue);
    view.showImage(5, frame);
    source->pictures[77] = Qt::green;
    PostChange(77);
    EXPECT_EQ(tile->pixmap().size(), QSize(160, 120));
    EXPECT_EQ(tile->pixmap().toImage().pixelColor(10, 10), QColor(Qt::darkBlue));

    // A partner without an account waits with its sentence alone.
    view.setTilePerson(6, 0, QString());
    EXPECT_TRUE(view.tile(6)->pixmap().isNull());
    view.removeTile(5);
    PostChange(77);
}

} // namespace
} // namespace qtvideoviewpicturetest
