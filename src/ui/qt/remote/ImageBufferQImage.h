// A QImage over the pixels of an image-buffer rectangle, without copying them: drawn and dropped
// while the processor's lock is held. Used by the client view and its benchmark.
#pragma once

#include "ui/remote/ImageBufferProcessing.h"

#include <QImage>

namespace rdgui {

// A null image for a depth that has no QImage format.
inline QImage QImageOverImageBufferImage(const ImageBufferImage& image)
{
    QImage::Format format = QImage::Format_Invalid;
    switch (image.bitsPerPixel) {
    case 16:
        format = QImage::Format_RGB555;
        break;
    case 24:
        format = QImage::Format_BGR888;
        break;
    case 32:
        format = QImage::Format_RGB32;
        break;
    default:
        return QImage();
    }
    return QImage(image.pixels, int(image.width), int(image.height), qsizetype(image.bytesPerRow), format);
}

} // namespace rdgui
