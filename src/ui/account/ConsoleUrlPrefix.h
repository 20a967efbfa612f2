// The start of every management-console address: the text of "IDS_CONSOLE_URL_PREFIX" filled
// with the console server that the user setting "ConsoleUrlPrefix" picks (0 the production
// console, 1 to 12 test and preview consoles), so that a test console needs no new build. The
// session comment page and the account's pages append their own path to it.
#pragma once

#include <array>
#include <string>

namespace rdgui {

inline constexpr std::array<const wchar_t*, 13> kConsoleServerNames = {
    L"console",        L"console-test01", L"console-test02", L"console-test03", L"console-test04",
    L"console-test05", L"console-test06", L"console-test07", L"console-test08", L"console-test09",
    L"console-test10", L"console-test11", L"console-test12"};

// The table's row for the setting; the first for 0, negative values and values beyond the table.
std::wstring GetConsoleServerName();
// The console's base address, ending in "/"; empty, with the error logged, when the text does
// not fit its one value.
std::wstring GetConsoleURL();
// The same for a given template: a template that fails with the chosen server is logged and
// tried once more with the production server, and gives an empty text when that fails too.
std::wstring FormatConsoleURL(const std::wstring& pattern, const std::wstring& serverName);

} // namespace rdgui
