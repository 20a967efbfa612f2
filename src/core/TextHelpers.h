// Small text utilities shared by logging, the JSON writers and the interface: hexadecimal texts,
// a hex dump of a byte block for debug log lines, JSON string escaping and a locale-aware
// lower-case copy. Percent-encoding is in core/PercentEncoding.h.
#pragma once

#include <cstdint>
#include <locale>
#include <string>

namespace rdhelper {

// "0x" and two lower-case digits per byte, first to last, or last to first with reverse set.
std::wstring BytesToHexString(const uint8_t* bytes, uint32_t count, bool reverse);

// Rows of 16 bytes: offset (at least 4 hex digits), the bytes in hex, ten blanks, the bytes as
// text with those below 0x20 and from 0x80 up shown as full stops. Empty for no bytes.
std::wstring HexDump(const uint8_t* bytes, uint32_t length);

// The text as the contents of a JSON string, put in double quotes when quote is set. Besides
// quote, backslash and solidus every control character below U+0020 is escaped, so the result
// is always valid JSON.
std::wstring EscapeJsonString(const std::wstring& text, bool quote);

// Each character through the locale's wide lower-case mapping.
std::wstring ToLowerCopy(const std::wstring& text, const std::locale& locale);

// The value of a hexadecimal digit in either case; -1 for any other character.
int HexDigitValue(wchar_t c);

} // namespace rdhelper
