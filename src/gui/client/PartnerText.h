// A text that the partner sends for this side to show or log (its notice, its greeting text):
// cut to a length and without control characters, so that it can neither flood a box or the log
// nor forge log lines, turn the reading direction or move the cursor.
#pragma once

#include <cstddef>
#include <string>

namespace rdgui {

// At most maxLength characters, the control, line-separator and direction-control characters
// left out.
std::wstring PartnerText(const std::wstring& text, std::size_t maxLength);
// The same of bytes taken as Latin-1 (the partner's greeting).
std::wstring PartnerText(const char* bytes, std::size_t length, std::size_t maxLength);

} // namespace rdgui
