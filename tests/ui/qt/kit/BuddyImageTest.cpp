// Contact pictures cut to a mask and framed by a border, and the layer's pixel form.
#include "ui/qt/kit/BuddyImage.h"

#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QPainter>

namespace buddyimagetest {
namespace {

QImage Filled(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

bool AllTransparent(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return false;
    return true;
}

TEST(BuddyImage, TheMaskGivesSizeAndShape)
{
    const QImage picture = Filled({30, 30}, Qt::red);
    QImage mask = Filled({20, 20}, Qt::transparent);
    {
        QPainter painter(&mask);
        painter.fillRect(QRect(0, 0, 10, 20), Qt::black);
    }
    const QImage cut = rdgui::ImageWithImageMask(picture, mask);
    EXPECT_EQ(cut.size(), QSize(20, 20));
    EXPECT_EQ(cut.pixel(5, 5), QColor(Qt::red).rgba());
    EXPECT_EQ(qAlpha(cut.pixel(15, 5)), 0);
    EXPECT_TRUE(AllTransparent(rdgui::ImageWithImageMask(picture, Filled({12, 8}, Qt::transparent))));
    EXPECT_EQ(rdgui::ImageWithImageMask(picture, Filled({12, 8}, Qt::transparent)).size(), QSize(12, 8));
}

TEST(BuddyImage, TheBorderFramesThePicture)
{
    QImage border = Filled({40, 40}, Qt::transparent);
    border.setPixel(0, 0, QColor(Qt::blue).rgba());
    // The picture's bottom edge lies 5 up from the frame's and its left edge 2 in.
    const QImage framed = rdgui::ImageWithBorderImage(Filled({30, 30}, Qt::red), border);
    ASSERT_EQ(framed.size(), QSize(40, 40));
    EXPECT_EQ(framed.pixel(0, 0), QColor(Qt::blue).rgba());
    EXPECT_EQ(framed.pixel(2, 5), QColor(Qt::red).rgba());
    EXPECT_EQ(framed.pixel(31, 34), QColor(Qt::red).rgba());
    EXPECT_EQ(qAlpha(framed.pixel(1, 20)), 0);
    EXPECT_EQ(qAlpha(framed.pixel(20, 35)), 0);
    EXPECT_EQ(qAlpha(framed.pixel(32, 20)), 0);
    // A picture larger than the frame is cut off at the frame's size; the border lies on top.
    const QImage big = rdgui::ImageWithBorderImage(Filled({60, 60}, Qt::red), border);
    EXPECT_EQ(big.size(), QSize(40, 40));
    EXPECT_EQ(big.pixel(0, 0), QColor(Qt::blue).rgba());
    EXPECT_EQ(big.pixel(39, 0), QColor(Qt::red).rgba());
    // Mask and border together.
    const QImage both = rdgui::ImageWithBorderImage(Filled({30, 30}, Qt::red), border, Filled({30, 30}, Qt::transparent));
    EXPECT_EQ(both.size(), QSize(40, 40));
    EXPECT_EQ(qAlpha(both.pixel(10, 20)), 0);
}

TEST(BuddyImage, LayerImageIsPremultipliedArgb)
{
    QImage picture(7, 5, QImage::Format_RGB888);
    picture.fill(QColor(10, 200, 30));
    const QImage layer = rdgui::LayerImageFromImage(picture);
    EXPECT_EQ(layer.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(layer.size(), QSize(7, 5));
    EXPECT_EQ(layer.pixel(3, 2), QColor(10, 200, 30).rgba());
    EXPECT_TRUE(rdgui::LayerImageFromImage(QImage()).isNull());
}

} // namespace
} // namespace buddyimagetest
