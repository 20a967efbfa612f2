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

} // namespace rdgui
