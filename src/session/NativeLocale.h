// The platform's answers on the user's locale and writing direction, for collation of names and
// the embedding of texts in the interface.
#pragma once

#include <locale>

// The locale the environment names (the empty name); the classic locale, logged, when the system
// cannot provide it.
std::locale getNativeLocale();

namespace rdclientbase {

// Whether the interface runs in a right-to-left language: never on this platform.
bool IsRightToLeftLanguage();

} // namespace rdclientbase
