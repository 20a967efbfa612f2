// The pictures shown in place of and over account pictures: the placeholder of a person, the
// border laid over a picture, and the placeholder of a computer. Placeholders and borders exist
// for the four picture sizes (16, 64, 128, 256) only; any other size gives a null image. Drawn in
// code once per size and shared.
#pragma once

#include <QImage>

namespace rdgui {

bool IsAccountPictureSize(int size);
QImage AccountPicturePlaceholder(int size);
QImage AccountPictureBorder(int size);
QImage BorderedAccountPicturePlaceholder(int size);
// The image with the border of that size drawn over it, scaled to the image; the image itself for
// a size without border.
QImage ImageByAddingAccountPictureBorder(const QImage& image, int size);
QImage MachinePlaceholder();

} // namespace rdgui
