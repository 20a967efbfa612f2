#include "core/PercentEncoding.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "core/TextHelpers.h"

namespace rdhelper {

namespace {

constexpr size_t kEscapeLength = 3;

bool IsUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// The byte of the escape at pos, or -1 when there is none there. "%00" is not decoded: a NUL
// would cut the text short in every later conversion.
int EscapedByte(const std::wstring& text, size_t pos)
{
    if (text[pos] != L'%' || text.size() - pos < kEscapeLength)
        return -1;
    const int high = HexDigitValue(text[pos + 1]);
    const int low = HexDigitValue(text[pos + 2]);
    if (high < 0 || low < 0 || (high | low) == 0)
        return -1;
    return high << 4 | low;
}

// One well-formed UTF-8 sequence at bytes[at]: no overlong forms, no surrogates, nothing above
// U+10FFFF. Returns its length, 0 when the bytes there are not one.
size_t DecodeUtf8Sequence(const std::string& bytes, size_t at, wchar_t& decoded)
{
    const auto lead = static_cast<unsigned char>(bytes[at]);
    size_t length;
    uint32_t value;
    uint32_t minimum;
    if (lead < 0x80) {
        decoded = wchar_t(lead);
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (bytes.size() - at < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(bytes[at + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    decoded = wchar_t(value);
    return length;
}

// Appends the decoded run of escapes that starts at text[start]; escapes of bytes that are not
// part of a valid sequence are copied unchanged.
void AppendDecodedRun(std::wstring& out, const std::wstring& text, size_t start, const std::string& bytes)
{
    for (size_t at = 0; at < bytes.size();) {
        wchar_t decoded;
        if (const size_t length = DecodeUtf8Sequence(bytes, at, decoded)) {
            out += decoded;
            at += length;
        } else {
            out.append(text, start + at * kEscapeLength, kEscapeLength);
            ++at;
        }
    }
}

} // namespace

std::string PercentEncode(const std::string& utf8)
{
    static const char digits[] = "0123456789abcdef";
    std::string encoded;
    encoded.reserve(utf8.size());
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsUnreserved(byte)) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += digits[byte >> 4];
            encoded += digits[byte & 0x0f];
        }
    }
    return encoded;
}

std::wstring PercentEncodeWide(const std::wstring& text)
{
    return Utf82WString(PercentEncode(WStringToUtf8OrEmpty(text)));
}

void PercentDecodeInPlace(std::wstring& text)
{
    if (text.find(L'%') == std::wstring::npos)
        return;
    std::wstring decoded;
    decoded.reserve(text.size());
    std::string bytes;
    for (size_t pos = 0; pos < text.size();) {
        const size_t start = pos;
        bytes.clear();
        for (int byte; pos < text.size() && (byte = EscapedByte(text, pos)) >= 0; pos += kEscapeLength)
            bytes += char(byte);
        if (!bytes.empty())
            AppendDecodedRun(decoded, text, start, bytes);
        else
            decoded += text[pos++];
    }
    text = std::move(decoded);
}

std::optional<std::string> PercentDecodedStrict(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        if (text.size() - i < kEscapeLength)
            return std::nullopt;
        const int high = HexDigitValue(wchar_t(text[i + 1]));
        const int low = HexDigitValue(wchar_t(text[i + 2]));
        if (high < 0 || low < 0)
            return std::nullopt;
        decoded += char(high << 4 | low);
        i += kEscapeLength - 1;
    }
    return decoded;
}

} // namespace rdhelper
