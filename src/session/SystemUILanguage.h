// The language the user prefers for the interface, as the system names it: the interface
// announces it to the service and picks its texts by it.
#pragma once

#include <string>

namespace rdclientbase {

// The first preferred language in lower case, language and region joined by '-' ("de-de", "en",
// "pt-br"); "en" when the system names none. Taken from the first entry of LANGUAGE, else from
// LC_ALL, LC_MESSAGES or LANG (the first that is set), without encoding and modifier; "C" and
// "POSIX" name no language.
std::wstring GetSystemUILanguage();

} // namespace rdclientbase
