// Contact pictures composed for the lists: a picture cut to a mask's shape, framed by a border
// picture, and a picture in the pixel form that layer drawing takes.
#pragma once

#include <QImage>

namespace rdgui {

// The mask's size; the picture, drawn at the top left corner, shows only where the mask is opaque.
QImage ImageWithImageMask(const QImage& image, const QImage& mask);
// The border's size: the picture 2 pixels in from the left and with its bottom edge 5 up from the
// frame's, the border drawn over it; what lies beyond the frame is cut off.
QImage ImageWithBorderImage(const QImage& image, const QImage& border);
QImage ImageWithBorderImage(const QImage& image, const QImage& border, const QImage& mask);

// A copy in 32-bit premultiplied ARGB of the picture's size in whole pixels; null for no picture.
QImage LayerImageFromImage(const QImage& image);

} // namespace rdgui
