#include "ui/qt/kit/RondelmarkIDText.h"

#include "session/ClientTextHelpers.h"
#include "ui/qt/kit/QtStringConversion.h"

namespace rdgui {

int64_t RondelmarkIDText::rondelmarkIDValueWithString(const QString& text)
{
    return rdclientbase::ParseIdFromText(wstringFrom(text));
}

QString RondelmarkIDText::rondelmarkIDStringWithString(const QString& text)
{
    return QString::number(rondelmarkIDValueWithString(text));
}

bool RondelmarkIDText::isRondelmarkIDValid(const QString& text)
{
    return rondelmarkIDValueWithString(text) != undefinedRondelmarkID();
}

} // namespace rdgui
