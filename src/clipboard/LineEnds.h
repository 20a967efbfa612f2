// Line ends between the desktop's text (LF) and what partners exchange (CRLF).
#pragma once

#include <string>

namespace rddatatransceiver {

// Every LF not already preceded by CR becomes CRLF.
std::wstring UnixToWindowsLineEnds(const std::wstring& text);
// Every CRLF becomes LF; a lone CR stays.
std::wstring WindowsToUnixLineEnds(const std::wstring& text);

} // namespace rddatatransceiver
