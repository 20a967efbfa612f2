#include "ui/qt/remote/QtCursorConversion.h"

#include "gui/remote/RemoteCursorImage.h"

#include <QPixmap>

#include <cstring>

namespace rdgui {

QImage CursorQImage(const RemoteCursorImage& cursor)
{
    if (cursor.width == 0 || cursor.height == 0 || cursor.argb.size() < size_t(cursor.width) * cursor.height)
        return QImage();
    // Format_ARGB32 is the same word per pixel, not premultiplied.
    QImage image(int(cursor.width), int(cursor.height), QImage::Format_ARGB32);
    for (uint32_t y = 0; y < cursor.height; ++y)
        std::memcpy(image.scanLine(int(y)), cursor.argb.data() + size_t(y) * cursor.width, size_t(cursor.width) * 4);
    return image;
}

QCursor CursorQCursor(const RemoteCursorImage& cursor)
{
    const QImage image = CursorQImage(cursor);
    if (image.isNull())
        return QCursor(Qt::ArrowCursor);
    return QCursor(QPixmap::fromImage(image), int(cursor.hotSpot.x), int(cursor.hotSpot.y));
}

} // namespace rdgui
