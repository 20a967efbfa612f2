// Conversions between the program's wide strings (UTF-32) and UTF-8 / UTF-16, integers and
// decimal text, and single values to and from byte-array tuples.
#pragma once

#include "core/ByteArrayTuple.h"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <iosfwd>
#include <string>

namespace rdhelper {

// Category of failed strict conversions; value 1 is the only failure value.
class StringConversionErrorCategory : public boost::system::error_category {
public:
    const char* name() const noexcept override;
    std::string message(int value) const override;
};
const StringConversionErrorCategory& GetStringConversionErrorCategory();

// UTF-8 and wide. The plain forms are lenient (invalid sequences are skipped); the forms with an
// error code try the strict conversion first, report value 1 and return the lenient result.
std::wstring Utf8ToWString(const std::string& utf8);
std::wstring UtfToWString(const std::string& utf8, boost::system::error_code& ec);
std::string WStringToUtf8(const std::wstring& text);
std::string WStringToUtf8WithError(const std::wstring& text, boost::system::error_code& ec);
std::string WStringToUtf8OrEmpty(const std::wstring& text);

// UTF-16 and wide.
std::wstring Utf16ToWString(const std::u16string& utf16);
std::u16string WStringToUtf16(const std::wstring& text);
ByteArrayTuple WStringToUtf16Buffer(const std::wstring& text, bool withTerminator);
std::wstring Utf16BufferToWString(const uint8_t* data, uint32_t length, bool terminated);
std::wstring Utf16BufferToWString(const ByteArrayTuple& buffer, bool terminated);

// Integers and text.
std::wstring IntToWString(int32_t value);
int32_t WStringToInt(const std::wstring& text, int32_t defaultValue);

std::wstring StreamToWString(const std::wostream& stream);
std::wstring StreamToWString(const std::wstringbuf& buffer);

// Byte-array tuples.
ByteArrayTuple ConvertStringToByteArrayTuple(const std::string& text, bool withTerminator);
std::string ByteArrayTupleToString(const ByteArrayTuple& tuple);
ByteArrayTuple CopyByteArrayTuple(const ByteArrayTuple& tuple);
ByteArrayTuple Make16ByteArrayTuple(const uint8_t (&value)[16]);

// Single-value codecs used as element encoders of vector parameters (little-endian).
ByteArrayTuple SerializeInteger(int32_t value);
int32_t DeserializeInteger(const ByteArrayTuple& tuple);

} // namespace rdhelper
