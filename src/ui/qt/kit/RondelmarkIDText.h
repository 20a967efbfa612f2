// IDs typed or pasted by the user in the interface's text fields, read as numbers: the digits in
// the text's last parentheses (or the whole text), with spaces and no-break spaces removed.
#pragma once

#include <QString>

#include <cstdint>

namespace rdgui {

struct RondelmarkIDText {
    static int64_t undefinedRondelmarkID() { return -1; }
    // -1 when nothing is left or it is not a number.
    static int64_t rondelmarkIDValueWithString(const QString& text);
    // The decimal text of that value ("-1" when the text holds no ID).
    static QString rondelmarkIDStringWithString(const QString& text);
    static bool isRondelmarkIDValid(const QString& text);
};

} // namespace rdgui
