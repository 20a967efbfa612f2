#include "ui/qt/kit/RDColor.h"

#include <utility>

namespace rdgui {

// The framework's own spelling of the names.
const QString RDColor::kStatusOKColor = QStringLiteral("RDColorStausOKColor");
const QString RDColor::kStatusTryColor = QStringLiteral("RDColorStausTryColor");
const QString RDColor::kStatusFailedColor = QStringLiteral("RDColorStausFailedColor");
const QString RDColor::kApplicationSelectionColor = QStringLiteral("RDColorApplicationSelectionColor");
const QString RDColor::kApplicationSelectionBackgroundColor =
    QStringLiteral("RDColorApplicationSelectionBackgroundColor");
const QString RDColor::kBuddyListMouseOverFillColor = QStringLiteral("RDColorBuddyListMouseOverFillColor");
const QString RDColor::kBuddyListMouseOverBorderColor = QStringLiteral("RDColorBuddyListMouseOverBorderColor");
const QString RDColor::kBuddyListArrowBorderColor = QStringLiteral("RDColorBuddyListArrowBorderColor");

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
    if (name == kApplicationSelectionBackgroundColor)
        return QColor(0, 0, 0, 0x60);
    if (name == kBuddyListMouseOverFillColor)
        return QColor(0xe6, 0xf0, 0xfb);
    if (name == kBuddyListMouseOverBorderColor)
        return QColor(0xb9, 0xd3, 0xf2);
    if (name == kBuddyListArrowBorderColor)
        return QColor(0x8c, 0x8c, 0x8c);
    // The main window's colours, standard and customised.
    static const std::pair<const char*, QColor> kModuleColors[] = {
        {"RDColorTextColor", QColor(0x33, 0x33, 0x33)},
        {"RDColorDefaultWindowBackgroundColor", QColor(0xf2, 0xf2, 0xf2)},
        {"RDColorIdRunnerTextColor", QColor(0x0e, 0x6f, 0xd8)},
        {"RDModuleHeaderTextColor", QColor(0xff, 0xff, 0xff)},
        {"RDModuleCustomHeaderTextColor", QColor(0x33, 0x33, 0x33)},
        {"RDModuleIDColor", QColor(0x0e, 0x6f, 0xd8)},
        {"RDModuleCustomIDColor", QColor(0x33, 0x33, 0x33)},
        {"RDModuleHeaderBoxBackgoundColor", QColor(0x0e, 0x6f, 0xd8)},
        {"RDModuleCustomHeaderBoxBackgoundColor", QColor(0xff, 0xff, 0xff)},
        {"RDModuleHeaderBoxBorderColor", QColor(0x0b, 0x5a, 0xb0)},
        {"RDModuleCustomHeaderBoxBorderColor", QColor(0xcc, 0xcc, 0xcc)},
        {"RDButtonMouseoverBorderColor", QColor(0x99, 0x99, 0x99)},
        {"RDButtonPushBorderColor", QColor(0x66, 0x66, 0x66)},
    };
    for (const auto& [known, color] : kModuleColors)
        if (name == QLatin1String(known))
            return color;
    return QColor();
}

} // namespace rdgui
