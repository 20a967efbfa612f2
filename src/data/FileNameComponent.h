// Whether a name a partner gave a file can become one file in a folder we chose: file sharing
// keeps received names only when they are, and joins only such names to a local folder.
#pragma once

#include <string_view>

namespace rddatatransceiver {

// True for a non-empty UTF-8 name other than "." and ".." that holds no "/", no "\" and no
// control character (C0, DEL, C1), NUL included.
bool IsOneFileNameComponent(std::string_view name);

} // namespace rddatatransceiver
