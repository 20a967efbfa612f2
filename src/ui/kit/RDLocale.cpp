#include "ui/kit/RDLocale.h"

#include "core/SystemInfo.h"
#include "gui/shell/LocalizedStrings.h"

#include <algorithm>
#include <cwctype>

namespace rdgui::RDLocale {
namespace {

struct Country {
    const wchar_t* iso;
    const wchar_t* nameKey;
    const wchar_t* dialCode;
};

constexpr Country kCountries[] = {
    {L"AT", L"IDS_COUNTRY_NAME_AUSTRIA_CODE43", L"43"},
    {L"BE", L"IDS_COUNTRY_NAME_BELGIUM_CODE32", L"32"},
    {L"FR", L"IDS_COUNTRY_NAME_FRANCE_CODE33", L"33"},
    {L"DE", L"IDS_COUNTRY_NAME_GERMANY_CODE49", L"49"},
    {L"NL", L"IDS_COUNTRY_NAME_NETHERLANDS_CODE31", L"31"},
    {L"IE", L"IDS_COUNTRY_NAME_IRELAND_CODE353", L"353"},
    {L"IT", L"IDS_COUNTRY_NAME_ITALY_CODE39", L"39"},
    {L"PL", L"IDS_COUNTRY_NAME_POLAND_CODE48", L"48"},
    {L"ES", L"IDS_COUNTRY_NAME_SPAIN_CODE34", L"34"},
    {L"SE", L"IDS_COUNTRY_NAME_SWEDEN_CODE46", L"46"},
    {L"CH", L"IDS_COUNTRY_NAME_SWITZERLAND_CODE41", L"41"},
    {L"GB", L"IDS_COUNTRY_NAME_UK_CODE44", L"44"},
    {L"US", L"IDS_COUNTRY_NAME_US_CODE1", L"1"},
};
constexpr Country kOtherCountry = {L"", L"IDS_COUNTRY_NAME_OTHER_CODE_OTHER", L""};

const Country& FindCountry(std::wstring iso)
{
    std::transform(iso.begin(), iso.end(), iso.begin(), [](wchar_t c) { return wchar_t(std::towupper(c)); });
    for (const Country& country : kCountries)
        if (iso == country.iso)
            return country;
    return kOtherCountry;
}

} // namespace

std::wstring CountryNameKeyOf(const std::wstring& isoCountry) { return FindCountry(isoCountry).nameKey; }

std::wstring CountryCodeOf(const std::wstring& isoCountry) { return FindCountry(isoCountry).dialCode; }

std::wstring countryName() { return GetLocalizedWString(CountryNameKeyOf(rdhelper::GetCountryCode())); }

std::wstring countryCode() { return CountryCodeOf(rdhelper::GetCountryCode()); }

} // namespace rdgui::RDLocale
