/*
 * Maps fixed colour names to fixed colours by comparing the name with each constant in turn. The
 * match is exact and case-sensitive, so callers should pass the constants, not retyped names.
 */
#include "ui/qt/RDColor.h"

namespace rdgui {

// The framework's own spelling of the names.
const QString RDColor::kStatusOKColor = QStringLiteral("RDColorStausOKColor");
const QString RDColor::kStatusTryColor = QStringLiteral("RDColorStausTryColor");
const QString RDColor::kStatusFailedColor = QStringLiteral("RDColorStausFailedColor");
const QString RDColor::kApplicationSelectionColor = QStringLiteral("RDColorApplicationSelectionColor");
const QString RDColor::kApplicationSelectionBackgroundColor =
    QStringLiteral("RDColorApplicationSelectionBackgroundColor");

QColor RDColor::colorWithName(const QString& name)
{
    if (name == kStatusOKColor)
        return QColor(0x2e, 0xa0, 0x43);
    if (name == kStatusTryColor)
        return QColor(0xe8, 0xa3, 0x17);
    if (name == kStatusFailedColor)
        return QColor(0xd0, 0x33, 0x2b);
    if (name == kApplicationSelectionColor)
        return QColor(0x0e, 0x6f, 0xd8);
    // Black at alpha 96 of 255, about 38 percent, so what lies beneath stays visible.
    if (name == kApplicationSelectionBackgroundColor)
        return QColor(0, 0, 0, 0x60);
    // An unknown name gives an invalid colour, which isValid() tells apart.
    return QColor();
}

} // namespace rdgui
