// The user's country as the interface names it: the translated country name and the telephone
// country code of the current locale's country, for the dial-in texts of audio conferences.
#pragma once

#include <string>

namespace rdgui::RDLocale {

// Of the current locale's country.
std::wstring countryName();
std::wstring countryCode();

// Of an ISO 3166-1 two-letter code (any case); countries outside the table get the text of the
// other countries and an empty code.
std::wstring CountryNameKeyOf(const std::wstring& isoCountry);
std::wstring CountryCodeOf(const std::wstring& isoCountry);

} // namespace rdgui::RDLocale
