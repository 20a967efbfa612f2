/*
 * Each function paints onto a new premultiplied ARGB image and leaves its inputs unchanged; the
 * masked frame is built by cutting the picture first and framing the result.
 */
#include "ui/qt/kit/BuddyImage.h"

#include <QPainter>

namespace rdgui {

namespace {

constexpr int kPictureLeft = 2;
constexpr int kPictureBottom = 5;

} // namespace

QImage ImageWithImageMask(const QImage& image, const QImage& mask)
{
    QImage composed = mask.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (composed.isNull())
        return composed;
    QPainter painter(&composed);
    // SourceIn scales the picture's pixels by the alpha already on the canvas, here the mask's.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.drawImage(QPoint(0, 0), image);
    return composed;
}

QImage ImageWithBorderImage(const QImage& image, const QImage& border)
{
    if (border.isNull())
        return {};
    QImage composed(border.size(), QImage::Format_ARGB32_Premultiplied);
    composed.fill(Qt::transparent);
    QPainter painter(&composed);
    // With a border 48 high and a picture 40 high, the picture's top is at 48 - 5 - 40 = 3.
    painter.drawImage(QPoint(kPictureLeft, border.height() - kPictureBottom - image.height()), image);
    painter.drawImage(QPoint(0, 0), border);
    return composed;
}

QImage ImageWithBorderImage(const QImage& image, const QImage& border, const QImage& mask)
{
    return ImageWithBorderImage(ImageWithImageMask(image, mask), border);
}

QImage LayerImageFromImage(const QImage& image)
{
    if (image.isNull())
        return {};
    QImage layer(image.size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&layer);
    // The new image's pixels are uninitialised; Source overwrites them, alpha included, where
    // blending would mix them in.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(layer.rect(), image);
    return layer;
}

} // namespace rdgui
