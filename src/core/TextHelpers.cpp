/*
 * Builds hexadecimal, JSON and lower-case texts in memory, without shared mutable state.
 * AppendHexByte is the common step: it writes the digit pairs of plain hex strings, of dump rows
 * and of JSON control escapes. HexDump walks the bytes once and lets WriteDumpTail close each row.
 */
#include "core/TextHelpers.h"

#include <iomanip>
#include <sstream>

namespace rdhelper {

namespace {

constexpr wchar_t kHexDigits[] = L"0123456789abcdef";
constexpr uint32_t kDumpRow = 16;

void AppendHexByte(std::wstring& text, uint8_t byte)
{
    text += kHexDigits[byte >> 4];
    text += kHexDigits[byte & 0x0f];
}

// A missing byte leaves three blanks, the width of two digits and a space, so the text column
// lines up. A row of 5 bytes gets 3 * 11 + 10 = 43 blanks.
void WriteDumpTail(std::wostream& out, const uint8_t* row, uint32_t count)
{
    out << std::wstring(3 * (kDumpRow - count), L' ') << std::wstring(10, L' ');
    for (uint32_t i = 0; i < count; ++i)
        out << (row[i] < 0x20 || row[i] >= 0x80 ? L'.' : wchar_t(row[i]));
    out << L'\n';
}

} // namespace

std::wstring BytesToHexString(const uint8_t* bytes, uint32_t count, bool reverse)
{
    std::wstring text = L"0x";
    text.reserve(2 + size_t(count) * 2);
    // Reversal swaps whole bytes, not digits: 12 ab becomes "0xab12".
    for (uint32_t i = 0; i < count; ++i)
        AppendHexByte(text, bytes[reverse ? count - 1 - i : i]);
    return text;
}

std::wstring HexDump(const uint8_t* bytes, uint32_t length)
{
    std::wostringstream out;
    out << std::hex << std::setfill(L'0');
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t column = i % kDumpRow;
        // The width applies to the offset alone, as a stream resets it after each such output; hex
        // and the zero fill stay set.
        if (column == 0)
            out << std::setw(4) << i << L"  ";
        std::wstring byte;
        AppendHexByte(byte, bytes[i]);
        out << byte << L' ';
        // The last row may be short. For 20 bytes it closes at i = 19, column 3, with the row
        // starting at byte 16 and a count of 4.
        if (column == kDumpRow - 1 || i == length - 1)
            WriteDumpTail(out, bytes + i - column, column + 1);
    }
    return out.str();
}

std::wstring EscapeJsonString(const std::wstring& text, bool quote)
{
    std::wstring result;
    result.reserve(text.size() + (quote ? 2 : 0));
    if (quote)
        result += L'"';
    for (const wchar_t c : text) {
        switch (c) {
        case L'\b': result += L"\\b"; break;
        case L'\t': result += L"\\t"; break;
        case L'\n': result += L"\\n"; break;
        case L'\f': result += L"\\f"; break;
        case L'\r': result += L"\\r"; break;
        case L'"': result += L"\\\""; break;
        case L'/': result += L"\\/"; break;
        case L'\\': result += L"\\\\"; break;
        default:
            // A raw control character is not allowed inside a JSON string.
            if (c >= 0 && c < 0x20) {
                result += L"\\u00";
                AppendHexByte(result, uint8_t(c));
            } else {
                result += c;
            }
        }
    }
    if (quote)
        result += L'"';
    return result;
}

std::wstring ToLowerCopy(const std::wstring& text, const std::locale& locale)
{
    const auto& ctype = std::use_facet<std::ctype<wchar_t>>(locale);
    std::wstring result = text;
    // The mapping is one character to one, so the length can't change and the copy is converted in
    // place.
    ctype.tolower(result.data(), result.data() + result.size());
    return result;
}

int HexDigitValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

} // namespace rdhelper
