// Adapt a colour depth to the controls of the custom-settings dialog: the depth's position in the
// dialog's choice of depths (and back), and whether the picture-quality control applies to it.
// Values outside the tables, and anything that is not a number, pass unchanged.
#pragma once

#include <QVariant>

namespace rdgui {

class BitsPerPixelTransformer {
public:
    // 4, 8, 16, 32 -> 0, 1, 2, 3.
    static QVariant transformedValue(const QVariant& value);
    // 0, 1, 2, 3 -> 4, 8, 16, 32.
    static QVariant reverseTransformedValue(const QVariant& value);
};

class BitsPerPixelEnableQualityTransformer {
public:
    // 4 and 8 -> false, 16 and 32 -> true.
    static QVariant transformedValue(const QVariant& value);
};

} // namespace rdgui
