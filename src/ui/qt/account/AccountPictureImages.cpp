/*
 * Draws the placeholders, borders and computer picture with QPainter on first use and keeps them
 * for the life of the process. The getters turn a pixel size into an index into the shared set and
 * return a QImage that shares its pixels with it. Laying a border over a picture works on a
 * separate result, so neither the caller's image nor the shared set changes.
 */
#include "ui/qt/account/AccountPictureImages.h"

#include <QPainter>
#include <QPainterPath>

#include <array>
#include <mutex>

namespace rdgui {

namespace {

constexpr std::array<int, 4> kSizes = {16, 64, 128, 256};

// Position of an exact size in kSizes, which also indexes both arrays of Artwork: 128 gives 2,
// while 100 gives -1. There is no rounding to the nearest size.
int SizeIndex(int size)
{
    for (std::size_t i = 0; i < kSizes.size(); ++i)
        if (kSizes[i] == size)
            return int(i);
    return -1;
}

QImage DrawPlaceholder(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0xe4, 0xe7, 0xeb));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x9a, 0xa3, 0xad));
    // A head and shoulders.
    const qreal s = size;
    painter.drawEllipse(QRectF(s * 0.32, s * 0.16, s * 0.36, s * 0.36));
    // Runs past the lower edge on purpose of shape: at size 64 it spans y 37.12 to 76.8, and the
    // image cuts it off at 64, leaving only the shoulders.
    painter.drawEllipse(QRectF(s * 0.14, s * 0.58, s * 0.72, s * 0.62));
    painter.end();
    return image;
}

QImage DrawBorder(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // One 32nd of the size but at least one pixel: 256 gives 8, while 16 would give 0.5 and is
    // raised to 1.
    const qreal width = std::max(1.0, size / 32.0);
    painter.setPen(QPen(QColor(0, 0, 0, 90), width));
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on the outline, so the rectangle is inset by half its width. At size 256
    // it starts at 4 with side 248, and the stroke covers pixels 0 to 8 instead of being half cut
    // off.
    painter.drawRect(QRectF(width / 2, width / 2, size - width, size - width));
    painter.end();
    return image;
}

struct Artwork {
    std::array<QImage, 4> placeholders;
    std::array<QImage, 4> borders;
    QImage machine;
};

// call_once lets threads that arrive together wait for one drawing pass. The set is never deleted,
// so the returned reference stays valid during process exit too.
const Artwork& Images()
{
    static std::once_flag once;
    static Artwork* artwork = nullptr;
    std::call_once(once, [] {
        artwork = new Artwork;
        for (std::size_t i = 0; i < kSizes.size(); ++i) {
            artwork->placeholders[i] = DrawPlaceholder(kSizes[i]);
            artwork->borders[i] = DrawBorder(kSizes[i]);
        }
        QImage machine(64, 64, QImage::Format_ARGB32_Premultiplied);
        machine.fill(Qt::transparent);
        QPainter painter(&machine);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0x2e, 0xa0, 0x43).darker(120), 2));
        painter.setBrush(QColor(0x2e, 0xa0, 0x43));
        painter.drawRoundedRect(QRectF(8, 10, 48, 34), 4, 4);
        painter.drawRect(QRectF(24, 46, 16, 8));
        // Painting must be over before the image is copied into the shared set.
        painter.end();
        artwork->machine = machine;
    });
    return *artwork;
}

} // namespace

bool IsAccountPictureSize(int size) { return SizeIndex(size) >= 0; }

QImage AccountPicturePlaceholder(int size)
{
    const int index = SizeIndex(size);
    return index < 0 ? QImage() : Images().placeholders[index];
}

QImage AccountPictureBorder(int size)
{
    const int index = SizeIndex(size);
    return index < 0 ? QImage() : Images().borders[index];
}

QImage BorderedAccountPicturePlaceholder(int size)
{
    return ImageByAddingAccountPictureBorder(AccountPicturePlaceholder(size), size);
}

QImage ImageByAddingAccountPictureBorder(const QImage& image, int size)
{
    const QImage border = AccountPictureBorder(size);
    if (image.isNull() || border.isNull())
        return image;
    // The result may still share pixels with the input if the format already matches; opening the
    // painter detaches it, so the caller's image keeps its look.
    QImage result = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Stretches the border to the picture's real size: the border for 64 is 2 pixels wide and
    // becomes 4 on a picture of 128 by 128.
    painter.drawImage(result.rect(), border);
    painter.end();
    return result;
}

QImage MachinePlaceholder() { return Images().machine; }

} // namespace rdgui
