#include "ui/qt/RDColor.h"

namespace rdgui {

// The framework's own spelling of the names.
const QString RDColor::kStatusOKColor = QStringLiteral("RDColorStausOKColor");
const QString RDColor::kStatusTryColor = QStringLiteral("RDColorStausTryColor");
const QString RDColor::kStatusFailedColor = QStringLiteral("RDColorStausFailedColor");

QColor RDColor::colorWithName(const QString& name)
{
    if (name == kStatusOKColor)
        return QColor(0x2e, 0xa0, 0x43);
    if (name == kStatusTryColor)
        return QColor(0xe8, 0xa3, 0x17);
    if (name == kStatusFailedColor)
        return QColor(0xd0, 0x33, 0x2b);
    return QColor();
}

} // namespace rdgui
