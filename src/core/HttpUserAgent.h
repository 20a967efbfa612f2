// The user-agent text that the HTTP client sends (as UTF-8) with every request.
#pragma once

#include <string_view>

namespace rdhelper {

inline constexpr std::wstring_view HttpUserAgent = L"Mozilla/4.0 (compatible; MSIE 6.0; Halvorn)";

} // namespace rdhelper
