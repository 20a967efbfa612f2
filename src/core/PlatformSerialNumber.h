// The computer's serial number as the machine identifier and the login's fallback identifier use
// it. Read anew at every call; never fails.
#pragma once

#include <string>

namespace rdhelper {

// Stands for a serial number that cannot be read.
inline constexpr const wchar_t* UnknownPlatformSerialNumber = L"12345678";

std::wstring GetPlatformSerialNumber();

} // namespace rdhelper
