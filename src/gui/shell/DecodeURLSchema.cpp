#include "gui/shell/DecodeURLSchema.h"

#include "core/Logging.h"
#include "core/TextConversion.h"

#include <algorithm>
#include <exception>
#include <string_view>

namespace rdgui {

namespace urlschema {

int HexValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return int(c - L'0');
    if (c >= L'a' && c <= L'f')
        return int(c - L'a') + 10;
    if (c >= L'A' && c <= L'F')
        return int(c - L'A') + 10;
    return -1;
}

// The byte of an escape ("%" and two hexadecimal digits) at `at`, or -1.
int EscapedByte(std::wstring_view piece, size_t at)
{
    if (piece[at] != L'%' || at + 2 >= piece.size())
        return -1;
    const int high = HexValue(piece[at + 1]);
    const int low = high < 0 ? -1 : HexValue(piece[at + 2]);
    return low < 0 ? -1 : high << 4 | low;
}

// What the UTF-8 conversion keeps of a wide character.
bool IsCodePoint(wchar_t c)
{
    const auto value = static_cast<uint32_t>(c);
    return value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
}

void AppendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | c >> 6));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | c >> 12));
        out.push_back(char(0x80 | (c >> 6 & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | c >> 18));
        out.push_back(char(0x80 | (c >> 12 & 0x3F)));
        out.push_back(char(0x80 | (c >> 6 & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

// The piece's UTF-8 form with its escapes turned into their bytes, read back as wide text.
std::wstring DecodeThroughUtf8(std::wstring_view piece)
{
    std::string bytes;
    bytes.reserve(piece.size() * 2);
    for (size_t i = 0; i < piece.size(); ++i) {
        if (const int byte = EscapedByte(piece, i); byte >= 0) {
            bytes.push_back(char(byte));
            i += 2;
        } else if (IsCodePoint(piece[i])) {
            AppendUtf8(bytes, static_cast<uint32_t>(piece[i]));
        }
    }
    return rdhelper::Utf8ToWString(bytes);
}

// The same result without the round trip while every escape gives an ASCII byte: then each
// character's UTF-8 sequence stays whole, and reading it back gives the character again.
std::wstring DecodePiece(std::wstring_view piece)
{
    size_t length = 0;
    bool plain = true;
    for (size_t i = 0; i < piece.size(); ++i) {
        if (const int byte = EscapedByte(piece, i); byte >= 0) {
            if (byte >= 0x80)
                return DecodeThroughUtf8(piece);
            plain = false;
            i += 2;
        } else if (!IsCodePoint(piece[i])) {
            plain = false;
            continue;
        }
        ++length;
    }
    if (plain)
        return std::wstring(piece);

    std::wstring out(length, L'\0');
    wchar_t* next = out.data();
    for (size_t i = 0; i < piece.size(); ++i) {
        if (const int byte = EscapedByte(piece, i); byte >= 0) {
            *next++ = wchar_t(byte);
            i += 2;
        } else if (IsCodePoint(piece[i])) {
            *next++ = piece[i];
        }
    }
    return out;
}

} // namespace urlschema

DecodeURLSchema::DecodeURLSchema(const std::wstring& url) noexcept
{
    try {
        const std::wstring_view whole(url);
        const size_t query = whole.find(L'?');
        if (query != std::wstring_view::npos && whole.find(L'?', query + 1) != std::wstring_view::npos) {
            RD_LOG(rdhelper::LogLevel::Warning, L"DecodeURLSchema: invalid segments structure");
            return;
        }

        path = urlschema::DecodePiece(whole.substr(0, query));
        if (query != std::wstring_view::npos) {
            std::wstring_view rest = whole.substr(query + 1);
            for (;;) {
                const size_t end = std::min(rest.find(L'&'), rest.size());
                const std::wstring_view piece = rest.substr(0, end);
                const size_t equals = std::min(piece.find(L'='), piece.size());
                std::wstring name = urlschema::DecodePiece(piece.substr(0, equals));
                const auto at = parameters.lower_bound(name);
                if (at == parameters.end() || at->first != name) {
                    const std::wstring_view value =
                        equals < piece.size() ? piece.substr(equals + 1) : std::wstring_view();
                    parameters.emplace_hint(at, std::move(name), urlschema::DecodePiece(value));
                }
                if (end == rest.size())
                    break;
                rest.remove_prefix(end + 1);
            }
        }
        if (!path.empty() && path.back() == L'/')
            path.pop_back();
    } catch (const std::exception& e) {
        // Only memory can run out here; the owner gets an empty result rather than an exception.
        path.clear();
        parameters.clear();
        rdhelper::LogException(L"DecodeURLSchema", e);
    }
}

} // namespace rdgui
