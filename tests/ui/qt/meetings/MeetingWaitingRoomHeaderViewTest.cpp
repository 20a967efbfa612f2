// The waiting room's header strip: its height from the logo's within 50..126 (a taller logo scaled
// down), the standard logo cut on its left and fixed on the right as the strip narrows, a custom
// logo moving with half of the widening over a band of the module's colour.
#include "ui/qt/meetings/MeetingWaitingRoomHeaderView.h"

#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QImage>

#include <optional>

namespace rdgui {
namespace {

WaitingRoomModuleLogo Custom(int width, int height, std::optional<QColor> background = {})
{
    QImage logo(width, height, QImage::Format_ARGB32_Premultiplied);
    logo.fill(Qt::red);
    return {false, logo, background};
}

using Placement = MeetingWaitingRoomHeaderView::Placement;

Placement PlacedAfterWidening(std::optional<WaitingRoomModuleLogo> module, int widening)
{
    MeetingWaitingRoomHeaderView header(QRect(0, 0, 400, 60), std::move(module));
    header.resize(400 + widening, 60);
    return header.LogoPlacement();
}

TEST(MeetingWaitingRoomHeaderViewTest, TheHeightFollowsTheLogoWithinItsBoundsAndATallLogoIsScaledDown)
{
    rdtest::QtTestApplication::Ensure();
    EXPECT_EQ(MeetingWaitingRoomHeaderView(QRect(0, 0, 400, 60), Custom(80, 30)).sizeHint(), QSize(80, 50));
    const MeetingWaitingRoomHeaderView tall(QRect(0, 0, 400, 60), Custom(400, 200));
    EXPECT_EQ(tall.sizeHint(), QSize(252, 126));
    EXPECT_EQ(tall.Logo().size(), QSize(252, 126));
    EXPECT_EQ(tall.Background().size(), QSize(1, 126));
}

TEST(MeetingWaitingRoomHeaderViewTest, TheStandardLogoIsCutOnTheLeftAndACustomOneMovesWithHalfTheWidening)
{
    rdtest::QtTestApplication::Ensure();
    const int width = MeetingWaitingRoomHeaderView::StandardLogo().width();
    const int height = MeetingWaitingRoomHeaderView::StandardLogo().height();
    EXPECT_EQ(PlacedAfterWidening({}, 100),
              (Placement{QRect(240, 0, width - 240, height), QRect(0, 0, width - 240, height)}));
    EXPECT_EQ(PlacedAfterWidening({}, 700), (Placement{QRect(0, 0, width, height), QRect(60, 0, width, height)}));
    // Narrowed below its first width, it stays fixed on the right.
    EXPECT_EQ(PlacedAfterWidening(WaitingRoomModuleLogo{}, -100),
              (Placement{QRect(340, 0, width - 340, height), QRect(0, 0, width - 340, height)}));
    EXPECT_EQ(PlacedAfterWidening(Custom(80, 30), 100), (Placement{QRect(0, 0, 80, 30), QRect(50, 15, 80, 30)}));
}

TEST(MeetingWaitingRoomHeaderViewTest, ACustomLogoIsDrawnOverABandOfTheModulesColour)
{
    rdtest::QtTestApplication::Ensure();
    MeetingWaitingRoomHeaderView header(QRect(0, 0, 300, 50), Custom(80, 30, QColor(0, 0x80, 0)));
    const QImage drawn = header.grab().toImage();
    EXPECT_EQ(drawn.pixel(5, 5), QColor(0, 0x80, 0).rgb());
    EXPECT_EQ(drawn.pixel(40, 25), QColor(Qt::red).rgb());
    MeetingWaitingRoomHeaderView white(QRect(0, 0, 300, 50), Custom(80, 30));
    EXPECT_EQ(white.grab().toImage().pixel(5, 5), QColor(Qt::white).rgb());
}

} // namespace
} // namespace rdgui
