// Globally unique 128-bit identifiers: random version-4 GUIDs, their text forms and parsing.
// Callback names, certificates, registration GUIDs kept in the settings and picture requests
// use them. Byte 0 comes first in every text; no group is byte-swapped.
#pragma once

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <string>

namespace rdhelper {

// Text modes of GuidToString.
enum GuidTextMode : int32_t {
    GuidBraced = 0,   // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}, 38 characters
    GuidDigitsOnly = 1, // 32 hexadecimal digits
    GuidDashed = 2,   // any other value too: xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx
};

// A new random GUID from the system's random source; no state is shared between calls.
boost::uuids::uuid CreateGuid();
// Lower-case hexadecimal digits in the given mode.
std::wstring GuidToString(const boost::uuids::uuid& guid, int32_t mode);
std::wstring CreateGuidString(int32_t mode);
std::string CreateGuidStringUtf8(int32_t mode);
// 32 hexadecimal digits in either case, with a dash after the 8th, 12th, 16th and 20th or with
// none, optionally in braces; the nil GUID for anything else.
boost::uuids::uuid StringToGuid(const std::wstring& text);
// A new random GUID as the platform writes it: braced, upper-case digits.
std::wstring CreatePlatformGuidString();

} // namespace rdhelper
