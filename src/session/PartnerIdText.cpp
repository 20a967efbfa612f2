#include "session/PartnerIdText.h"

#include <algorithm>
#include <cwctype>

namespace rdclientbase {

namespace {

bool IsDirectionalFormatting(wchar_t c)
{
    return (c >= 0x202A && c <= 0x202E) || c == 0x206E || c == 0x206F;
}

} // namespace

void NormalizePartnerId(std::wstring& partnerId)
{
    std::replace(partnerId.begin(), partnerId.end(), L'\u00A0', L' ');
    partnerId.erase(std::remove_if(partnerId.begin(), partnerId.end(),
                                   [](wchar_t c) { return IsDirectionalFormatting(c) || std::iswspace(wint_t(c)); }),
                    partnerId.end());
}

} // namespace rdclientbase
