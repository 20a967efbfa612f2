#include "ui/files/FileTableEntryText.h"

namespace rdgui {

namespace {

bool BreaksThePlainLine(wchar_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || c == 0x061c || c == 0x200e ||
           c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

std::wstring DisplayText(const std::wstring& text)
{
    std::wstring line = text;
    for (wchar_t& c : line)
        if (BreaksThePlainLine(c))
            c = L' ';
    return line;
}

} // namespace rdgui
