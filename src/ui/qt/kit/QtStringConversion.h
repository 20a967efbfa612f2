// Between the interface's Qt texts and the back end's wide texts; a null text is the empty text.
#pragma once

#include <QString>

#include <string>

namespace rdgui {

inline QString stringWithWString(const std::wstring& text)
{
    return QString::fromStdWString(text);
}

inline std::wstring wstringFrom(const QString& text)
{
    return text.toStdWString();
}

// A tooltip that shows text from outside as it is: Qt renders a tooltip that looks like markup as
// rich text (a partner's name "<img src=...>" would load a picture), so the text goes escaped.
inline QString PlainTextToolTip(const QString& text)
{
    return text.isEmpty() ? text : QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
}

} // namespace rdgui
