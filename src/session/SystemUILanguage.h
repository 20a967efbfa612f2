// The language of the system's interface, as the client names it in texts and web addresses.
#pragma once

#include <string>

namespace rdclientbase {

// The first preferred language of the session (LANGUAGE, else LC_ALL, LC_MESSAGES, LANG) in lower
// case, without encoding and modifier; "en" when none is named.
std::wstring GetSystemUILanguage();

} // namespace rdclientbase
