#include "session/PartnerIdText.h"

#include <algorithm>
#include <cwctype>

#include <boost/format.hpp>

namespace rdclientbase {

namespace {

bool IsDirectionalFormatting(wchar_t c)
{
    return (c >= 0x202A && c <= 0x202E) || c == 0x206E || c == 0x206F;
}

} // namespace

void CleanPartnerIdMarks(std::wstring& partnerId)
{
    std::replace(partnerId.begin(), partnerId.end(), L'\u00A0', L' ');
    partnerId.erase(std::remove_if(partnerId.begin(), partnerId.end(), IsDirectionalFormatting), partnerId.end());
}

void NormalizePartnerId(std::wstring& partnerId)
{
    CleanPartnerIdMarks(partnerId);
    partnerId.erase(std::remove_if(partnerId.begin(), partnerId.end(), [](wchar_t c) { return std::iswspace(wint_t(c)); }),
                    partnerId.end());
}

std::wstring FormatSessionDuration(uint64_t seconds)
{
    const uint64_t hours = seconds / 3600;
    const uint64_t minutes = seconds / 60 % 60;
    if (hours > 0)
        return (boost::wformat(L"%1%:%2$02d:%3$02d") % hours % minutes % (seconds % 60)).str();
    return (boost::wformat(L"%1%:%2$02d") % minutes % (seconds % 60)).str();
}

} // namespace rdclientbase
