/*
 * Both conversions build a new string in one pass, deciding on each character by looking at a
 * single neighbour in the input.
 */
#include "clipboard/LineEnds.h"

namespace rddatatransceiver {

std::wstring UnixToWindowsLineEnds(const std::wstring& text)
{
    std::wstring converted;
    converted.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Looking back keeps an existing CRLF whole, so converting a text twice changes nothing
        // more.
        if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r'))
            converted += L'\r';
        converted += text[i];
    }
    return converted;
}

std::wstring WindowsToUnixLineEnds(const std::wstring& text)
{
    std::wstring converted;
    converted.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n')
            continue;
        converted += text[i];
    }
    return converted;
}

} // namespace rddatatransceiver
