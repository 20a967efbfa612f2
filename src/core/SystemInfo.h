// What the program reports about the machine and the user to its servers, partners and log: the
// operating-system text, whether the processor is 64-bit, the country and the locale code.
#pragma once

#include <cstdint>
#include <string>

namespace rdhelper {

// Whether the processor is 64-bit capable; the same answer on every call.
bool IsProcessor64Bit();

// "OSX" + the short version text of the operating system + "i" ("OSX12i" on Debian 12), the form
// the servers know; the same answer on every call.
std::wstring GetOSVersionString();
std::wstring FormatOSVersionString(const std::string& osVersion);

// This system's name and version for people (the log's header): "Debian GNU/Linux 12
// (bookworm), Linux 6.1.0-18-amd64". The servers get GetOSVersionString instead.
std::wstring GetOSDescription();

// The country of the user's locale in lower case ("us"), empty when there is none.
std::wstring GetCountryCode();
// The country of a locale name "ll_CC.codeset@modifier": CC, cut to 2 characters when it has 3 or
// more, in lower case; empty without a country.
std::wstring CountryCodeOfLocale(const std::string& localeName);

// Always 4096.
int32_t GetLocaleCode();

} // namespace rdhelper
