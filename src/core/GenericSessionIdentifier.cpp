#include "core/GenericSessionIdentifier.h"

#include "core/TextConversion.h"

#include <algorithm>
#include <cwchar>
#include <locale>

namespace rdhelper {

namespace {

std::wstring Trimmed(const std::wstring& text)
{
    const std::locale& classic = std::locale::classic();
    auto isSpace = [&](wchar_t c) { return std::isspace(c, classic); };
    const auto first = std::find_if_not(text.begin(), text.end(), isSpace);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
    return first < last ? std::wstring(first, last) : std::wstring();
}

std::wstring Padded(int32_t value, int width)
{
    wchar_t digits[16];
    std::swprintf(digits, std::size(digits), L"%0*d", width, value);
    return digits;
}

} // namespace

GenericSessionIdentifier::GenericSessionIdentifier(wchar_t kind, std::wstring specialText, const std::wstring& text)
    : m_specialText(std::move(specialText)), m_kind(kind)
{
    std::wstring trimmed = Trimmed(text);
    if (trimmed == m_specialText) {
        m_isSpecial = true;
        return;
    }
    if (trimmed.empty() || std::tolower(trimmed[0], std::locale::classic()) != m_kind)
        return;
    std::erase(trimmed, L'-');
    m_number = WStringToInt(trimmed.substr(1), 0);
}

std::wstring GenericSessionIdentifier::ToString() const
{
    if (m_isSpecial)
        return m_specialText;
    return m_kind + Padded(m_number / 1000000, 2) + L'-' + Padded(m_number % 1000000 / 1000, 3) + L'-' +
           Padded(m_number % 1000, 3);
}

std::wstring GenericSessionIdentifier::ToCompactString() const
{
    return m_kind + Padded(m_number, 8);
}

} // namespace rdhelper
