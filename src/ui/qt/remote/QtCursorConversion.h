// The partner's cursor image in Qt's forms: a QImage to draw into the remote screen and a QCursor
// (with its hot spot) to show over the view. Null for an empty or short image.
#pragma once

#include <QCursor>
#include <QImage>

namespace rdgui {

struct RemoteCursorImage;

QImage CursorQImage(const RemoteCursorImage& cursor);
// The arrow cursor when the image is empty.
QCursor CursorQCursor(const RemoteCursorImage& cursor);

} // namespace rdgui
