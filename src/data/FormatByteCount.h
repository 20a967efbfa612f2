// A byte count as people read it ("3 MB"): the clipboard's formatter, which the meeting file
// controller also uses for the largest file the file box takes.
#pragma once

#include <cstdint>
#include <string>

namespace rddatatransceiver {

// Divides by 1024 (integer division) while the result is at least 1024, at most five times, and
// writes the number, a blank and "byte", "KB", "MB", "GB", "TB" or "PB".
std::wstring FormatByteCount(uint64_t bytes);

} // namespace rddatatransceiver
