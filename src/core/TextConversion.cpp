#include "core/TextConversion.h"

#include "core/CException.h"

#include <boost/locale/encoding_utf.hpp>

#include <cstring>
#include <limits>
#include <sstream>

namespace rdhelper {

namespace {

namespace conv = boost::locale::conv;

template <typename Out, typename In>
std::basic_string<Out> Lenient(const std::basic_string<In>& text)
{
    return conv::utf_to_utf<Out>(text, conv::skip);
}

// The strict conversion, or the lenient one with `ec` set to value 1 when the input holds an
// invalid sequence.
template <typename Out, typename In>
std::basic_string<Out> StrictOrLenient(const std::basic_string<In>& text, boost::system::error_code& ec)
{
    try {
        std::basic_string<Out> result = conv::utf_to_utf<Out>(text, conv::stop);
        ec.clear();
        return result;
    } catch (const conv::conversion_error&) {
        ec.assign(1, GetStringConversionErrorCategory());
        return Lenient<Out>(text);
    }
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
    return Lenient<wchar_t>(utf8);
}

std::wstring UtfToWString(const std::string& utf8, boost::system::error_code& ec)
{
    return StrictOrLenient<wchar_t>(utf8, ec);
}

std::string WStringToUtf8(const std::wstring& text)
{
    return Lenient<char>(text);
}

std::string WStringToUtf8WithError(const std::wstring& text, boost::system::error_code& ec)
{
    return StrictOrLenient<char>(text, ec);
}

std::string WStringToUtf8OrEmpty(const std::wstring& text)
{
    boost::system::error_code ec;
    std::string result = WStringToUtf8WithError(text, ec);
    if (ec)
        return {};
    return result.substr(0, result.find('\0'));
}

std::wstring Utf16ToWString(const std::u16string& utf16)
{
    return Lenient<wchar_t>(utf16);
}

std::u16string WStringToUtf16(const std::wstring& text)
{
    return Lenient<char16_t>(text);
}

ByteArrayTuple WStringToUtf16Buffer(const std::wstring& text, bool withTerminator)
{
    const std::u16string units = WStringToUtf16(text);
    const size_t count = units.size() + (withTerminator ? 1 : 0);
    if (count > std::numeric_limits<uint32_t>::max() / 2)
        throw CException("WStringToUtf16Buffer(): text too long");
    ByteArrayTuple tuple = ByteArrayTuple::Allocate(static_cast<uint32_t>(count * 2));
    uint8_t* out = tuple.data.get();
    for (char16_t unit : units) {
        *out++ = static_cast<uint8_t>(unit & 0xff);
        *out++ = static_cast<uint8_t>(unit >> 8);
    }
    return tuple; // the terminator is already zero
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
