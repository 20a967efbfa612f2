#include "data/FormatByteCount.h"

#include <iterator>

namespace rddatatransceiver {

namespace {

// std::to_wstring goes through a wide printf, which costs more than the rest of a row's texts.
std::wstring Decimal(uint64_t value)
{
    wchar_t digits[20];
    std::size_t count = 0;
    do {
        digits[count++] = wchar_t(L'0' + value % 10);
        value /= 10;
    } while (value != 0);
    return std::wstring(std::make_reverse_iterator(digits + count), std::make_reverse_iterator(digits));
}

} // namespace

std::wstring FormatByteCount(uint64_t bytes)
{
    static const wchar_t* const kUnits[] = {L"byte", L"KB", L"MB", L"GB", L"TB", L"PB"};
    std::size_t divisions = 0;
    while (bytes >= 1024 && divisions < 5) {
        bytes /= 1024;
        ++divisions;
    }
    return Decimal(bytes) + L" " + kUnits[divisions];
}

} // namespace rddatatransceiver
