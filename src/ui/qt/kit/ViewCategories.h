// Small helpers that views share: whether a view may draw through a layer (every X display we
// run on can), the conversion between wheel pixels and lines, and the grey of a colour.
#pragma once

#include <QColor>

namespace rdgui {

inline constexpr float kDefaultPixelsPerLine = 10;

bool canLayer();
// Pixels over the source's pixels per line; 0 for a source without a positive line height.
float lineValueForPixelValue(float pixels, float pixelsPerLine = kDefaultPixelsPerLine);
float pixelValueForLineValue(float lines, float pixelsPerLine = kDefaultPixelsPerLine);
// The mean of red, green and blue as a grey, with the colour's alpha.
QColor grayScaleColor(const QColor& colour);

} // namespace rdgui
