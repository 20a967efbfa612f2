#include "gui/shell/DecodeURLSchema.h"

#include "core/Logging.h"

#include <boost/locale/utf.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <exception>
#include <memory>
#include <tuple>

namespace rdgui {

namespace urlschema {

namespace utf = boost::locale::utf;

// Request URLs arrive once per request and are short; the decoding runs in one pass over each
// piece, writing straight into the result's strings.

constexpr uint64_t Bit(wchar_t c)
{
    return uint64_t(1) << unsigned(c);
}

// What the UTF-8 conversion keeps of a wide character.
inline bool IsCodePoint(uint32_t c)
{
    return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF);
}

constexpr std::array<int8_t, 128> kHexDigits = [] {
    std::array<int8_t, 128> digits{};
    for (auto& digit : digits)
        digit = -1;
    for (int i = 0; i < 10; ++i)
        digits[size_t('0' + i)] = int8_t(i);
    for (int i = 0; i < 6; ++i) {
        digits[size_t('a' + i)] = int8_t(10 + i);
        digits[size_t('A' + i)] = int8_t(10 + i);
    }
    return digits;
}();

inline int HexValue(wchar_t c)
{
    const auto value = static_cast<uint32_t>(c);
    return value < kHexDigits.size() ? kHexDigits[value] : -1;
}

// The byte of the escape ("%" and two hexadecimal digits) at `p`, or -1.
inline int EscapedByte(const wchar_t* p, const wchar_t* end)
{
    if (end - p < 3)
        return -1;
    const int high = HexValue(p[1]);
    const int low = HexValue(p[2]);
    return (high | low) < 0 ? -1 : high << 4 | low;
}

// What a piece holds beyond characters to be copied.
enum : unsigned { kPercent = 1, kNoCodePoint = 2 };

struct Piece {
    const wchar_t* end; // at the character that ended it, or the end of the text
    unsigned found;
};

// Reads up to the first of `Stops` (characters below 64).
template <uint64_t Stops>
inline Piece Scan(const wchar_t* p, const wchar_t* const end)
{
    unsigned found = 0;
    for (; p != end; ++p) {
        const auto c = static_cast<uint32_t>(*p);
        if (c < 64) {
            const uint64_t bit = uint64_t(1) << c;
            if (bit & Stops)
                break;
            if (bit & Bit(L'%'))
                found |= kPercent;
        } else if (c >= 0xD800 && !IsCodePoint(c)) {
            found |= kNoCodePoint;
        }
    }
    return {p, found};
}

void AppendUtf8(char*& out, uint32_t c)
{
    if (c < 0x80) {
        *out++ = char(c);
    } else if (c < 0x800) {
        *out++ = char(0xC0 | c >> 6);
        *out++ = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = char(0xE0 | c >> 12);
        *out++ = char(0x80 | (c >> 6 & 0x3F));
        *out++ = char(0x80 | (c & 0x3F));
    } else {
        *out++ = char(0xF0 | c >> 18);
        *out++ = char(0x80 | (c >> 12 & 0x3F));
        *out++ = char(0x80 | (c >> 6 & 0x3F));
        *out++ = char(0x80 | (c & 0x3F));
    }
}

// From the first escape of a byte above 0x7F on, the escapes and the characters' UTF-8 form make
// one byte sequence that is read as UTF-8 again, invalid sequences skipped as the conversion skips
// them. Before that escape every character's sequence was whole, so the reading starts at a
// sequence's beginning. Every character written starts at a byte that is a character's first
// byte or an escape, so there are never more of them than characters in [p, end).
wchar_t* DecodeBytes(const wchar_t* p, const wchar_t* const end, wchar_t* out)
{
    std::array<char, 1024> local;
    std::unique_ptr<char[]> large;
    const size_t most = size_t(end - p) * 4;
    char* const first = most <= local.size() ? local.data() : (large.reset(new char[most]), large.get());
    char* last = first;
    while (p != end) {
        if (*p == L'%') {
            if (const int byte = EscapedByte(p, end); byte >= 0) {
                *last++ = char(byte);
                p += 3;
                continue;
            }
        }
        AppendUtf8(last, static_cast<uint32_t>(*p++));
    }
    const char* q = first;
    while (q != last) {
        const auto lead = static_cast<unsigned char>(*q);
        if (lead < 0x80) {
            *out++ = wchar_t(lead);
            ++q;
            continue;
        }
        const utf::code_point c = utf::utf_traits<char>::decode(q, static_cast<const char*>(last));
        if (c != utf::illegal && c != utf::incomplete)
            *out++ = wchar_t(c);
    }
    return out;
}

// A piece [p, end) decoded: escapes undone on its UTF-8 form, read back as wide text. A piece
// without escapes stays where it is, in the URL; a short one is decoded on the stack. Either way
// its string is then made once, at its size. Only code points reach the UTF-8 form, so a piece
// holding anything else is decoded without it (an escape may close over the gap).
class DecodedPiece {
public:
    DecodedPiece(const wchar_t* p, const wchar_t* end, unsigned found)
    {
        if (found == 0) {
            first_ = p;
            size_ = size_t(end - p);
            return;
        }
        if (found & kNoCodePoint) {
            kept_.reserve(size_t(end - p));
            for (; p != end; ++p) {
                if (IsCodePoint(static_cast<uint32_t>(*p)))
                    kept_.push_back(*p);
            }
            p = kept_.data();
            end = p + kept_.size();
        }
        // Decoding never lengthens a piece.
        const size_t most = size_t(end - p);
        if (most > local_.size())
            large_.reset(new wchar_t[most]);
        wchar_t* const first = large_ ? large_.get() : local_.data();
        wchar_t* next = first;
        while (p != end) {
            if (*p == L'%') {
                if (const int byte = EscapedByte(p, end); byte >= 0) {
                    if (byte >= 0x80) {
                        next = DecodeBytes(p, end, next);
                        break;
                    }
                    *next++ = wchar_t(byte);
                    p += 3;
                    continue;
                }
            }
            *next++ = *p++;
        }
        first_ = first;
        size_ = size_t(next - first);
    }

    DecodedPiece(const DecodedPiece&) = delete;
    DecodedPiece& operator=(const DecodedPiece&) = delete;

    const wchar_t* data() const { return first_; }
    size_t size() const { return size_; }

private:
    const wchar_t* first_;
    size_t size_;
    std::array<wchar_t, 256> local_;
    std::unique_ptr<wchar_t[]> large_;
    std::wstring kept_;
};

} // namespace urlschema

DecodeURLSchema::DecodeURLSchema(const std::wstring& url) noexcept
{
    using namespace urlschema;
    try {
        const wchar_t* const end = url.data() + url.size();
        const Piece head = Scan<Bit(L'?')>(url.data(), end);
        {
            const DecodedPiece decoded(url.data(), head.end, head.found);
            size_t size = decoded.size();
            if (size != 0 && decoded.data()[size - 1] == L'/')
                --size;
            path.assign(decoded.data(), size);
        }
        if (head.end == end)
            return;
        const wchar_t* p = head.end + 1;
        for (;;) {
            const Piece name = Scan<Bit(L'&') | Bit(L'=') | Bit(L'?')>(p, end);
            const wchar_t* valueBegin = name.end;
            Piece value{name.end, 0};
            if (name.end != end && *name.end == L'=') {
                valueBegin = name.end + 1;
                value = Scan<Bit(L'&') | Bit(L'?')>(valueBegin, end);
            }
            if (value.end != end && *value.end == L'?') {
                path.clear();
                parameters.clear();
                RD_LOG(rdhelper::LogLevel::Warning, L"DecodeURLSchema: invalid segments structure");
                return;
            }
            // The entry's strings are made in place from the decoded pieces. Names in sorted
            // order, the usual case, go in at the end after one comparison; a name already there
            // keeps its value, the entry made for it going again.
            const DecodedPiece decodedName(p, name.end, name.found);
            const DecodedPiece decodedValue(valueBegin, value.end, value.found);
            parameters.emplace_hint(parameters.end(), std::piecewise_construct,
                                    std::forward_as_tuple(decodedName.data(), decodedName.size()),
                                    std::forward_as_tuple(decodedValue.data(), decodedValue.size()));
            if (value.end == end)
                break;
            p = value.end + 1;
        }
    } catch (const std::exception& e) {
        // Only memory can run out here; the owner gets an empty result rather than an exception.
        path.clear();
        parameters.clear();
        rdhelper::LogException(L"DecodeURLSchema", e);
    }
}

} // namespace rdgui
