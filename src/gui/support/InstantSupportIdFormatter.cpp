#include "gui/support/InstantSupportIdFormatter.h"

#include <cwctype>

namespace rdgui {

std::wstring InstantSupportIdFormatter::validateID(const std::wstring& text) const
{
    std::wstring digits;
    for (const wchar_t c : text)
        if (isIDCharacter(c) && digits.size() < kMaximumDigits)
            digits += c;
    if (digits.size() <= 8)
        return groupedFromTheLeft(digits);
    const std::size_t first = digits.size() - 6;
    return baseIDString() + digits.substr(0, first) + separator() + digits.substr(first, 3) + separator() +
           digits.substr(first + 3);
}

std::wstring InstantSupportIdFormatter::CodeDigits(const std::wstring& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::iswspace(static_cast<wint_t>(text[begin])))
        ++begin;
    while (end > begin && std::iswspace(static_cast<wint_t>(text[end - 1])))
        --end;
    const std::wstring code = text.substr(begin, end - begin);
    for (const wchar_t c : code)
        if (c < L'0' || c > L'9')
            return {};
    return code;
}

} // namespace rdgui
