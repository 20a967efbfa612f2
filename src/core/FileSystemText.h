// The file-system text of a wide path. Every file-system call that takes a wide path goes through
// it, so paths are encoded in one way throughout the program.
#pragma once

#include <string>

namespace rdhelper {

// UTF-8, the encoding of file names on this system; an empty path gives an empty text.
std::string NarrowFromWString(const std::wstring& path);

} // namespace rdhelper
