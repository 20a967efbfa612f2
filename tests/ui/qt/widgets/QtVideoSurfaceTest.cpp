// The painter view, where no OpenGL context can be made: the picture scaled to fit at the lower
// left, in the CPU's colours, redrawn only for a new picture.
#include "ui/qt/widgets/QtVideoSurface.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#include <memory>

namespace rdgui {
namespace {

std::shared_ptr<const YuyvPicture> TwoBars()
{
    auto picture = std::make_shared<YuyvPicture>(8, 4);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 8; x += 2) {
            uint8_t* group = picture->Data() + picture->Stride() * y + 2 * x;
            const bool left = x < 4;
            group[0] = group[2] = left ? 81 : 145;
            group[1] = left ? 90 : 54;
            group[3] = left ? 240 : 34;
        }
    return picture;
}

TEST(QtVideoSurfaceTest, ThePainterViewDrawsTheScaledPictureAtTheLowerLeft)
{
    QtVideoPainterView view;
    view.resize(16, 12); // the picture scaled twice: 16 x 8, below a band of 4 rows
    const auto picture = TwoBars();
    view.showPicture(picture);
    const QImage drawn = view.grab().toImage();
    const auto rgb = RgbOfYuyv(*picture);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            const uint8_t* want = rgb.data() + 3 * (y * 8 + x);
            const QRgb got = drawn.pixel(2 * x + 1, 4 + 2 * y + 1);
            EXPECT_EQ(qRed(got), want[0]) << x << ", " << y;
            EXPECT_EQ(qGreen(got), want[1]) << x << ", " << y;
            EXPECT_EQ(qBlue(got), want[2]) << x << ", " << y;
        }
    EXPECT_EQ(drawn.pixel(8, 1), qRgb(40, 40, 40)) << "above the picture";
    EXPECT_EQ(view.drawnPictures(), 1u);

    // The drawn picture is the shown one; a newer picture replaces a pending one, counted.
    EXPECT_EQ(view.pictureSlots().Current(), picture);
    EXPECT_EQ(view.pictureSlots().Next(), nullptr);
    view.showPicture(TwoBars());
    view.showPicture(TwoBars());
    EXPECT_EQ(view.pictureSlots().Replaced(), 1u);
}

} // namespace
} // namespace rdgui
