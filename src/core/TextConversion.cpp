#include "core/TextConversion.h"

#include "core/CException.h"

#include <boost/locale/encoding_utf.hpp>
#include <boost/locale/utf.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cwchar>
#include <cstring>
#include <limits>
#include <sstream>

namespace rdhelper {

namespace {

namespace conv = boost::locale::conv;
namespace utf = boost::locale::utf;

template <typename Out, typename In>
std::basic_string<Out> Lenient(const std::basic_string<In>& text)
{
    return conv::utf_to_utf<Out>(text, conv::skip);
}

// UTF-8 and wide in one pass each, for texts that are converted many times over (every policy
// document on each reading): the result is the lenient conversion's, and the return value says
// whether the strict conversion would have given the same. ASCII is copied as it stands; any other
// sequence goes through the library's decoder, so an invalid one is skipped exactly as before.
bool Utf8ToWide(const std::string& utf8, std::wstring& out)
{
    out.resize(utf8.size()); // a code point takes at least one byte
    wchar_t* next = out.data();
    const char* p = utf8.data();
    const char* const end = p + utf8.size();
    bool valid = true;
    while (p != end) {
        const auto lead = static_cast<unsigned char>(*p);
        if (lead < 0x80) {
            *next++ = static_cast<wchar_t>(lead);
            ++p;
            continue;
        }
        const utf::code_point c = utf::utf_traits<char>::decode(p, end);
        if (c == utf::illegal || c == utf::incomplete)
            valid = false;
        else
            *next++ = static_cast<wchar_t>(c);
    }
    out.resize(static_cast<size_t>(next - out.data()));
    return valid;
}

// Narrows the text into out (sized to it) while it is ASCII; the number of units done, all of
// them for an ASCII text. Sixteen units at a time where SSE2 is there.
size_t NarrowAscii(const wchar_t* text, size_t size, char* out)
{
    size_t done = 0;
#if defined(__SSE2__) && WCHAR_MAX > 0xFFFF
    const __m128i high = _mm_set1_epi32(~0x7F);
    const __m128i zero = _mm_setzero_si128();
    for (; done + 16 <= size; done += 16) {
        const auto* in = reinterpret_cast<const __m128i*>(text + done);
        const __m128i a = _mm_loadu_si128(in), b = _mm_loadu_si128(in + 1);
        const __m128i c = _mm_loadu_si128(in + 2), d = _mm_loadu_si128(in + 3);
        const __m128i any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(any, high), zero)) != 0xFFFF)
            break;
        // Every unit is below 0x80, so the saturating packs keep it as it is.
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done), bytes);
    }
#endif
    for (; done < size && static_cast<uint32_t>(text[done]) < 0x80; ++done)
        out[done] = static_cast<char>(text[done]);
    return done;
}

bool WideToUtf8(const std::wstring& text, std::string& out)
{
    // Most texts are ASCII throughout (documents, keys, paths): one narrowing pass.
    out.resize(text.size());
    if (NarrowAscii(text.data(), text.size(), out.data()) == text.size())
        return true;
    // Sized first, so that the bytes are written in place.
    size_t length = 0;
    bool valid = true;
    for (const wchar_t unit : text) {
        const auto c = static_cast<uint32_t>(unit); // a negative unit is no code point either
        if (!utf::is_valid_codepoint(c))
            valid = false;
        else
            length += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    out.resize(length);
    char* next = out.data();
    for (const wchar_t unit : text) {
        const auto c = static_cast<uint32_t>(unit);
        if (!utf::is_valid_codepoint(c))
            continue;
        if (c < 0x80) {
            *next++ = static_cast<char>(c);
        } else if (c < 0x800) {
            *next++ = static_cast<char>(0xC0 | (c >> 6));
            *next++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *next++ = static_cast<char>(0xE0 | (c >> 12));
            *next++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *next++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *next++ = static_cast<char>(0xF0 | (c >> 18));
            *next++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *next++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *next++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return valid;
}

void SetResult(bool valid, boost::system::error_code& ec)
{
    if (valid)
        ec.clear();
    else
        ec.assign(1, GetStringConversionErrorCategory());
}

} // namespace

const char* StringConversionErrorCategory::name() const noexcept
{
    return "string conversion error";
}

std::string StringConversionErrorCategory::message(int value) const
{
    switch (value) {
    case 0:
        return "success";
    case 1:
        return "boost::locale::conv::conversion_error";
    default:
        return "unknown error value in StringConversionErrorCategory::message";
    }
}

const StringConversionErrorCategory& GetStringConversionErrorCategory()
{
    static const StringConversionErrorCategory category;
    return category;
}

std::wstring Utf8ToWString(const std::string& utf8)
{
    std::wstring result;
    Utf8ToWide(utf8, result);
    return result;
}

std::wstring UtfToWString(const std::string& utf8, boost::system::error_code& ec)
{
    std::wstring result;
    SetResult(Utf8ToWide(utf8, result), ec);
    return result;
}

std::string WStringToUtf8(const std::wstring& text)
{
    std::string result;
    WideToUtf8(text, result);
    return result;
}

std::string WStringToUtf8WithError(const std::wstring& text, boost::system::error_code& ec)
{
    std::string result;
    SetResult(WideToUtf8(text, result), ec);
    return result;
}

std::string WStringToUtf8OrEmpty(const std::wstring& text)
{
    std::string result;
    if (!WideToUtf8(text, result))
        return {};
    result.resize(std::min(result.size(), result.find('\0')));
    return result;
}

std::wstring Utf16ToWString(const std::u16string& utf16)
{
    return Lenient<wchar_t>(utf16);
}

std::u16string WStringToUtf16(const std::wstring& text)
{
    return Lenient<char16_t>(text);
}

// Written in place, one allocation: every string parameter of a command comes through here. The
// lenient conversion's result: code points that are surrogates or beyond U+10FFFF are skipped.
ByteArrayTuple WStringToUtf16Buffer(const std::wstring& text, bool withTerminator)
{
    const auto valid = [](uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); };
    size_t count = withTerminator ? 1 : 0;
    for (const wchar_t ch : text) {
        const auto c = static_cast<uint32_t>(ch);
        count += valid(c) ? (c > 0xFFFF ? 2 : 1) : 0;
    }
    if (count > std::numeric_limits<uint32_t>::max() / 2)
        throw CException("WStringToUtf16Buffer(): text too long");
    if (count == 0)
        return {};
    const auto bytes = static_cast<uint32_t>(count * 2);
    ByteArrayTuple tuple(bytes, std::make_shared_for_overwrite<uint8_t[]>(bytes));
    uint8_t* out = tuple.data.get();
    const auto put = [&out](uint32_t unit) {
        *out++ = static_cast<uint8_t>(unit & 0xff);
        *out++ = static_cast<uint8_t>(unit >> 8);
    };
    for (const wchar_t ch : text) {
        const auto c = static_cast<uint32_t>(ch);
        if (!valid(c))
            continue;
        if (c > 0xFFFF) {
            put(0xD800 + ((c - 0x10000) >> 10));
            put(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            put(c);
        }
    }
    if (withTerminator)
        put(0);
    return tuple;
}

std::wstring Utf16BufferToWString(const uint8_t* data, uint32_t length, bool terminated)
{
    uint32_t units = length / 2;
    if (terminated) {
        if (length < 2)
            return {};
        --units;
    }
    // Assembling each unit from its two bytes reads any alignment and any host byte order.
    std::u16string text(units, u'\0');
    for (uint32_t i = 0; i < units; ++i)
        text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    return Utf16ToWString(text);
}

std::wstring Utf16BufferToWString(const ByteArrayTuple& buffer, bool terminated)
{
    return Utf16BufferToWString(buffer.data.get(), buffer.length, terminated);
}

std::wstring IntToWString(int32_t value)
{
    return std::to_wstring(value);
}

int32_t WStringToInt(const std::wstring& text, int32_t defaultValue)
{
    if (text.empty())
        return defaultValue;
    size_t pos = 0;
    bool negative = false;
    if (text[0] == L'+' || text[0] == L'-') {
        negative = text[0] == L'-';
        pos = 1;
    }
    if (pos == text.size())
        return defaultValue;
    // Accumulate the magnitude in 64 bits; stop as soon as it leaves the 32-bit range.
    const int64_t limit = negative ? -int64_t(std::numeric_limits<int32_t>::min()) : std::numeric_limits<int32_t>::max();
    int64_t magnitude = 0;
    for (; pos < text.size(); ++pos) {
        const wchar_t c = text[pos];
        if (c < L'0' || c > L'9')
            return defaultValue;
        magnitude = magnitude * 10 + (c - L'0');
        if (magnitude > limit)
            return defaultValue;
    }
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

std::wstring StreamToWString(const std::wostream& stream)
{
    const auto* buffer = dynamic_cast<const std::wstringbuf*>(stream.rdbuf());
    return buffer ? buffer->str() : std::wstring();
}

std::wstring StreamToWString(const std::wstringbuf& buffer)
{
    return buffer.str();
}

ByteArrayTuple ConvertStringToByteArrayTuple(const std::string& text, bool withTerminator)
{
    const size_t length = text.size() + (withTerminator ? 1 : 0);
    if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw CException("ConvertStringToByteArrayTuple(): plaintext too long");
    ByteArrayTuple tuple = ByteArrayTuple::Allocate(static_cast<uint32_t>(length));
    if (length)
        std::memcpy(tuple.data.get(), text.data(), length); // c_str() ends in NUL
    return tuple;
}

std::string ByteArrayTupleToString(const ByteArrayTuple& tuple)
{
    if (!tuple.data)
        return {};
    return std::string(reinterpret_cast<const char*>(tuple.data.get()), tuple.length);
}

ByteArrayTuple CopyByteArrayTuple(const ByteArrayTuple& tuple)
{
    return tuple;
}

ByteArrayTuple Make16ByteArrayTuple(const uint8_t (&value)[16])
{
    ByteArrayTuple tuple = ByteArrayTuple::Allocate(16);
    std::memcpy(tuple.data.get(), value, 16);
    return tuple;
}

ByteArrayTuple SerializeInteger(int32_t value)
{
    ByteArrayTuple tuple = ByteArrayTuple::Allocate(4);
    const uint32_t bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        tuple.data[i] = static_cast<uint8_t>(bits >> (8 * i));
    return tuple;
}

int32_t DeserializeInteger(const ByteArrayTuple& tuple)
{
    if (tuple.length != 4 || !tuple.data)
        throw CException("DeserializeInteger(): buffer size does not fit");
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits |= uint32_t(tuple.data[i]) << (8 * i);
    return static_cast<int32_t>(bits);
}

} // namespace rdhelper
