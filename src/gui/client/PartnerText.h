// A text from outside for this side to show (a partner's or a contact's name, its notice, its
// greeting, its version): cut to a length and without control, direction and zero-width
// characters, so that it can neither flood a window nor forge lines, turn the reading direction of
// what stands next to it or hide characters. The one cleaning of names before a window shows them.
#pragma once

#include <cstddef>
#include <string>

namespace rdgui {

// At most maxLength characters, the control, line-separator, direction-control and zero-width
// characters left out.
std::wstring PartnerText(const std::wstring& text, std::size_t maxLength);
// The same of bytes taken as Latin-1 (the partner's greeting).
std::wstring PartnerText(const char* bytes, std::size_t length, std::size_t maxLength);

} // namespace rdgui
