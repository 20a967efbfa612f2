// The connection status line that the interface shows: a string-table key, two texts and a level
// (0 success, 1 progress, 2 failure, 3 failure of a lost keep-alive or an unknown reason), sent
// to the GUI processes over the IPC link. Any thread may send it.
#pragma once

#include <cstdint>
#include <string>

namespace rdshared {

// Nothing without an IPC link.
void ShowConnectionStatus(const std::wstring& key, const std::wstring& first, const std::wstring& second,
                          uint32_t level);

} // namespace rdshared
