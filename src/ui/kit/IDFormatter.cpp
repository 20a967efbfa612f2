#include "ui/kit/IDFormatter.h"

#include <algorithm>

namespace rdgui {

std::wstring IDFormatter::groupedFromTheLeft(const std::wstring& ids) const
{
    std::wstring text = baseIDString() + ids;
    // A separator stands as soon as the text reaches its index: the third digit already shows
    // the blank after it.
    if (text.size() >= firstSeparatorIndex())
        text.insert(firstSeparatorIndex(), separator());
    if (text.size() >= secondSeparatorIndex())
        text.insert(secondSeparatorIndex(), separator());
    return text;
}

std::wstring IDFormatter::validateID(const std::wstring& text) const
{
    std::wstring ids;
    std::copy_if(text.begin(), text.end(), std::back_inserter(ids), [this](wchar_t c) { return isIDCharacter(c); });
    return groupedFromTheLeft(ids);
}

IDFormatter::Edit IDFormatter::editedText(const std::wstring& proposed, const std::wstring& original) const
{
    if (proposed.empty())
        return {};
    // What the user deleted: the previous text without each occurrence of the new one.
    std::wstring deleted;
    for (std::size_t from = 0; from <= original.size();) {
        const std::size_t found = original.find(proposed, from);
        deleted += original.substr(from, found == std::wstring::npos ? std::wstring::npos : found - from);
        if (found == std::wstring::npos)
            break;
        from = found + proposed.size();
    }
    std::wstring text;
    if (deleted == separator() && !separator().empty())
        // Backspace right after a separator takes the digit before it as well.
        text = validateID(proposed.substr(0, proposed.size() - 1));
    else
        text = validateID(proposed);
    if (text.size() > maximumIDLength())
        text.resize(maximumIDLength());
    return {text, text.size()};
}

bool IDFormatter::formsID(const std::wstring& text) const
{
    const std::wstring blank = separator();
    return std::all_of(text.begin(), text.end(),
                       [&](wchar_t c) { return isIDCharacter(c) || blank.find(c) != std::wstring::npos; });
}

std::wstring RDIDFormatter::validateID(const std::wstring& text) const
{
    std::wstring digits;
    for (wchar_t c : text)
        if (isIDCharacter(c) && digits.size() < kMaximumDigits)
            digits += c;
    if (digits.size() < kMaximumDigits)
        return groupedFromTheLeft(digits);
    std::wstring grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += separator();
        grouped += digits[i];
    }
    return grouped;
}

} // namespace rdgui
