#include "ui/qt/kit/ViewCategories.h"

namespace rdgui {

bool canLayer() { return true; }

float lineValueForPixelValue(float pixels, float pixelsPerLine)
{
    return pixelsPerLine > 0 ? pixels / pixelsPerLine : 0;
}

float pixelValueForLineValue(float lines, float pixelsPerLine) { return lines * pixelsPerLine; }

QColor grayScaleColor(const QColor& colour)
{
    const QColor rgb = colour.toRgb();
    const float white = float(rgb.redF() + rgb.greenF() + rgb.blueF()) / 3;
    return QColor::fromRgbF(white, white, white, rgb.alphaF());
}

} // namespace rdgui
