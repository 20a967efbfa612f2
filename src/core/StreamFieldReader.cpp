/*
 * Takes records apart field by field: a length is read with StreamReadUInt32 and checked, then
 * exactly that many bytes follow. The calls share the stream's read position, so fields must be
 * read or skipped in the order they were written. A failure throws through FailField and leaves
 * the position wherever reading had got to.
 */
#include "core/StreamFieldReader.h"

#include "core/CException.h"
#include "core/LittleEndian.h"
#include "core/TextConversion.h"

#include <streambuf>

namespace rdhelper {

namespace {

constexpr const char* kNotEnoughData = "not enough data";

[[noreturn]] void FailField(const char* text)
{
    throw CException(CException::KindGeneral, text);
}

// What the buffer can deliver without blocking. "Nothing known" (-1) counts as nothing, so that
// no length is taken on trust.
uint64_t Available(std::streambuf& stream)
{
    const std::streamsize available = stream.in_avail();
    return available > 0 ? uint64_t(available) : 0;
}

// Leaves the position on the first content byte. With 10 bytes behind it, a length of 10 passes
// and 11 throws the caller's text.
uint32_t ReadLength(std::streambuf& stream, const char* tooLarge)
{
    const uint32_t length = StreamReadUInt32(stream);
    if (length > Available(stream))
        FailField(tooLarge);
    return length;
}

// A short read throws even though some bytes were already taken. With length 0 neither the stream
// nor out is touched.
void ReadExactly(std::streambuf& stream, void* out, uint32_t length)
{
    if (length && stream.sgetn(static_cast<char*>(out), length) != std::streamsize(length))
        FailField(kNotEnoughData);
}

} // namespace

uint32_t StreamReadUInt32(std::streambuf& stream)
{
    uint8_t bytes[4];
    ReadExactly(stream, bytes, sizeof bytes);
    return ReadLittleEndian<uint32_t>(bytes);
}

int32_t StreamReadIntField(std::streambuf& stream)
{
    if (StreamReadUInt32(stream) != 4)
        FailField("parameter length doesn't match an int");
    uint8_t bytes[4];
    ReadExactly(stream, bytes, sizeof bytes);
    return ReadLittleEndian<int32_t>(bytes);
}

bool StreamReadBoolField(std::streambuf& stream)
{
    if (StreamReadUInt32(stream) != 1)
        FailField("parameter length doesn't match a bool");
    uint8_t byte;
    ReadExactly(stream, &byte, 1);
    return byte != 0;
}

// The length counts bytes: 6 with 41 00 42 00 00 00 makes three units, and dropping the last
// leaves "AB". A length of 0 or 1 gives an empty text.
std::wstring StreamReadWStringField(std::streambuf& stream)
{
    const std::string bytes = StreamReadStringField(stream);
    return Utf16BufferToWString(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()), true);
}

std::string StreamReadStringField(std::streambuf& stream)
{
    const uint32_t length = ReadLength(stream, "string size too large");
    std::string value(length, '\0');
    ReadExactly(stream, value.data(), length);
    return value;
}

ByteArrayTuple StreamReadByteArrayField(std::streambuf& stream)
{
    const uint32_t length = ReadLength(stream, "buffer size too large");
    ByteArrayTuple value = ByteArrayTuple::Allocate(length);
    ReadExactly(stream, value.data.get(), length);
    return value;
}

void StreamSkipField(std::streambuf& stream)
{
    const uint32_t length = ReadLength(stream, kNotEnoughData);
    if (stream.pubseekoff(length, std::ios_base::cur, std::ios_base::in) == std::streampos(std::streamoff(-1)))
        FailField(kNotEnoughData);
}

} // namespace rdhelper
