#include "data/FormatByteCount.h"

namespace rddatatransceiver {

std::wstring FormatByteCount(uint64_t bytes)
{
    static const wchar_t* const kUnits[] = {L"byte", L"KB", L"MB", L"GB", L"TB", L"PB"};
    std::size_t divisions = 0;
    while (bytes >= 1024 && divisions < 5) {
        bytes /= 1024;
        ++divisions;
    }
    return std::to_wstring(bytes) + L" " + kUnits[divisions];
}

} // namespace rddatatransceiver
