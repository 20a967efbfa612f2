#include "gui/shell/DecodeURLSchema.h"

#include "core/Logging.h"

#include <boost/locale/utf.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <exception>
#include <iterator>
#include <memory>
#include <tuple>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    // While the escapes spell well-formed sequences, which every reading takes the same way, they
    // are read in place; whatever else comes, from a sequence's beginning, goes the long way.
    while (p != end) {
        if (*p != L'%') {
            *out++ = *p++; // a character's own sequence is whole
            continue;
        }
        const int lead = EscapedByte(p, end);
        if (lead < 0x80) {
            *out++ = lead < 0 ? L'%' : wchar_t(lead);
            p += lead < 0 ? 1 : 3;
            continue;
        }
        const int trailing = lead >= 0xC2 && lead <= 0xDF ? 1 : lead >= 0xE0 && lead <= 0xEF ? 2
            : lead >= 0xF0 && lead <= 0xF4 ? 3 : 0;
        if (trailing == 0 || end - p < 3 * (trailing + 1))
            break;
        uint32_t c = uint32_t(lead) & (0x3Fu >> trailing);
        int i = 1;
        for (; i <= trailing; ++i) {
            const wchar_t* const at = p + 3 * i;
            const int byte = *at == L'%' ? EscapedByte(at, end) : -1;
            if (byte < 0x80 || byte > 0xBF)
                break;
            c = c << 6 | uint32_t(byte & 0x3F);
        }
        const uint32_t least = trailing == 1 ? 0x80 : trailing == 2 ? 0x800 : 0x10000;
        if (i <= trailing || c < least || !IsCodePoint(c))
            break;
        *out++ = wchar_t(c);
        p += 3 * (trailing + 1);
    }
    if (p == end)
        return out;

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

// The piece [p, end) decoded into `out`: escapes undone on its UTF-8 form, read back as wide
// text; returns the end of what was written. Decoding never lengthens a piece, so `out` may be
// `p` itself. Only code points reach the UTF-8 form, so a piece holding anything else is decoded
// without it (an escape may close over the gap).
wchar_t* DecodeInto(const wchar_t* p, const wchar_t* end, unsigned found, wchar_t* const out)
{
    wchar_t* next = out;
    if (found & kNoCodePoint) {
        for (; p != end; ++p) {
            if (IsCodePoint(static_cast<uint32_t>(*p)))
                *next++ = *p;
        }
        p = out;
        end = next;
        next = out;
    }
    while (p != end) {
        if (*p == L'%') {
            if (const int byte = EscapedByte(p, end); byte >= 0) {
                if (byte >= 0x80)
                    return DecodeBytes(p, end, next);
                *next++ = wchar_t(byte);
                p += 3;
                continue;
            }
        }
        *next++ = *p++;
    }
    return next;
}

struct Decoded {
    const wchar_t* end; // at the character that ended the piece, or the end of the text
    std::wstring_view text;
};

// The piece from `begin` up to the first of `Stops` decoded into `out` in the same pass that
// finds its end, four characters at a time where the processor allows. Escapes of bytes above
// 0x7F and characters that are no code point take the longer way.
template <uint64_t Stops>
inline Decoded DecodePiece(const wchar_t* const begin, const wchar_t* const end, wchar_t* const out)
{
    const wchar_t* p = begin;
    wchar_t* next = out;
    for (;;) {
#if defined(__SSE2__)
        // A block is stored whole (there is room: the output never runs ahead of the input), and
        // the characters up to the first one that needs a look are kept.
        while (end - p >= 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            __m128i look = _mm_or_si128(_mm_cmpeq_epi32(v, _mm_set1_epi32(L'%')), _mm_cmpeq_epi32(v, _mm_set1_epi32(L'?')));
            if constexpr ((Stops & Bit(L'&')) != 0)
                look = _mm_or_si128(look, _mm_cmpeq_epi32(v, _mm_set1_epi32(L'&')));
            if constexpr ((Stops & Bit(L'=')) != 0)
                look = _mm_or_si128(look, _mm_cmpeq_epi32(v, _mm_set1_epi32(L'=')));
            // From 0xD800 up, compared without sign.
            const __m128i sign = _mm_set1_epi32(int32_t(0x80000000u));
            look = _mm_or_si128(look, _mm_cmpgt_epi32(_mm_xor_si128(v, sign), _mm_set1_epi32(int32_t(0xD7FFu ^ 0x80000000u))));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(next), v);
            const int mask = _mm_movemask_ps(_mm_castsi128_ps(look));
            if (mask == 0) {
                p += 4;
                next += 4;
                continue;
            }
            const int kept = __builtin_ctz(unsigned(mask));
            p += kept;
            next += kept;
            break;
        }
#endif
        if (p == end)
            break;
        const auto c = static_cast<uint32_t>(*p);
        if (c < 64 && (Bit(wchar_t(c)) & Stops) != 0)
            break;
        if (c == L'%') {
            const int byte = EscapedByte(p, end);
            if (byte >= 0x80)
                break;
            if (byte >= 0) {
                *next++ = wchar_t(byte);
                p += 3;
                continue;
            }
        } else if (!IsCodePoint(c)) {
            break;
        }
        *next++ = wchar_t(c);
        ++p;
    }
    if (p == end || (uint32_t(*p) < 64 && (Bit(*p) & Stops) != 0))
        return {p, std::wstring_view(out, size_t(next - out))};
    // What came before an escape of a high byte is decoded already, and the bytes from there on
    // are read as UTF-8. A character that is no code point drops out of the UTF-8 form, which may
    // close an escape over it, so a piece holding one is decoded again from its beginning.
    const Piece rest = Scan<Stops>(p, end);
    wchar_t* const last = *p == L'%' && (rest.found & kNoCodePoint) == 0
        ? DecodeBytes(p, rest.end, next)
        : DecodeInto(begin, rest.end, kPercent | kNoCodePoint, out);
    return {rest.end, std::wstring_view(out, size_t(last - out))};
}

} // namespace urlschema

DecodeURLSchema::DecodeURLSchema(const std::wstring& url) noexcept
{
    using namespace urlschema;
    try {
        const wchar_t* const text = url.data();
        const wchar_t* const end = text + url.size();
        // Each piece is decoded into the same place of a scratch copy (on the stack for the usual
        // lengths) as it has in the URL, so that pieces never overlap there. Each string is then
        // made once, at its size.
        std::array<wchar_t, 2048> local;
        std::unique_ptr<wchar_t[]> large;
        if (url.size() > local.size())
            large.reset(new wchar_t[url.size()]);
        wchar_t* const scratch = large ? large.get() : local.data();

        const Decoded head = DecodePiece<Bit(L'?')>(text, end, scratch);
        std::wstring_view decodedPath = head.text;
        if (!decodedPath.empty() && decodedPath.back() == L'/')
            decodedPath.remove_suffix(1);
        path.assign(decodedPath.data(), decodedPath.size());
        if (head.end == end)
            return;
        const wchar_t* p = head.end + 1;
        auto hint = parameters.end();
        for (;;) {
            const Decoded name = DecodePiece<Bit(L'&') | Bit(L'=') | Bit(L'?')>(p, end, scratch + (p - text));
            Decoded value{name.end, {}};
            if (name.end != end && *name.end == L'=')
                value = DecodePiece<Bit(L'&') | Bit(L'?')>(name.end + 1, end, scratch + (name.end + 1 - text));
            if (value.end != end && *value.end == L'?') {
                path.clear();
                parameters.clear();
                RD_LOG(rdhelper::LogLevel::Warning, L"DecodeURLSchema: invalid segments structure");
                return;
            }
            // The entry's strings are made in place from the decoded pieces; a name already there
            // keeps its value, the entry made for it going again. Names often come in sorted runs
            // (in sorted order throughout, or numbered beyond nine), so each is first tried right
            // after the one before, which takes one or two comparisons in place of a search.
            hint = std::next(parameters.emplace_hint(
                hint, std::piecewise_construct, std::forward_as_tuple(name.text.data(), name.text.size()),
                std::forward_as_tuple(value.text.data(), value.text.size())));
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
