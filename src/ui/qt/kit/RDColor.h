// The named colours of the product's interface framework; the interface asks for them by name.
#pragma once

#include <QColor>
#include <QString>

namespace rdgui {

class RDColor {
public:
    static const QString kStatusOKColor;
    static const QString kStatusTryColor;
    static const QString kStatusFailedColor;
    static const QString kApplicationSelectionColor;
    static const QString kApplicationSelectionBackgroundColor;
    // The contacts list's row under the mouse and its arrow button.
    static const QString kBuddyListMouseOverFillColor;
    static const QString kBuddyListMouseOverBorderColor;
    static const QString kBuddyListArrowBorderColor;

    // The colour of the name; an invalid colour for a name the framework does not know.
    static QColor colorWithName(const QString& name);
};

} // namespace rdgui
