#include "core/StreamFieldReader.h"

#include "core/CException.h"
#include "support/HexBytes.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>

using namespace rdhelper;

namespace {

// What a reader made of the bytes: its value, or the text of what it threw.
template <class T>
struct FieldOutcome {
    std::optional<T> value;
    std::string error;
    bool operator==(const FieldOutcome&) const = default;
};

template <class T>
FieldOutcome<T> Value(T value)
{
    return {std::move(value), {}};
}

template <class T>
FieldOutcome<T> Failure(const char* text)
{
    return {std::nullopt, text};
}

template <class Reader>
auto ReadHex(const std::string& hex, Reader read)
{
    using T = decltype(read(std::declval<std::streambuf&>()));
    std::stringbuf stream(rdtest::FromHex(hex));
    try {
        return FieldOutcome<T>{read(stream), {}};
    } catch (const CException& e) {
        EXPECT_EQ(e.Kind(), CException::KindGeneral);
        return FieldOutcome<T>{std::nullopt, e.what()};
    }
}

uint32_t ByteArrayLength(std::streambuf& stream)
{
    return StreamReadByteArrayField(stream).length;
}

bool Skip(std::streambuf& stream)
{
    StreamSkipField(stream);
    return true;
}

// Delivers its bytes one at a time and cannot say how many are left.
class UnknownLengthBuffer : public std::streambuf {
public:
    explicit UnknownLengthBuffer(std::string bytes) : m_bytes(std::move(bytes)) {}

protected:
    int_type underflow() override
    {
        if (m_next == m_bytes.size())
            return traits_type::eof();
        char* at = m_bytes.data() + m_next++;
        setg(at, at, at + 1);
        return traits_type::to_int_type(*at);
    }
    std::streamsize showmanyc() override { return -1; }

private:
    std::string m_bytes;
    size_t m_next = 0;
};

} // namespace

TEST(StreamFieldReader, IntAndBoolFields)
{
    EXPECT_EQ(ReadHex("04000000 2a000000", StreamReadIntField), Value(42));
    EXPECT_EQ(ReadHex("04000000 feffffff", StreamReadIntField), Value(-2));
    EXPECT_EQ(ReadHex("03000000 2a000000", StreamReadIntField), Failure<int32_t>("parameter length doesn't match an int"));
    EXPECT_EQ(ReadHex("04000000 2a0000", StreamReadIntField), Failure<int32_t>("not enough data"));

    EXPECT_EQ(ReadHex("01000000 00", StreamReadBoolField), Value(false));
    EXPECT_EQ(ReadHex("01000000 05", StreamReadBoolField), Value(true));
    EXPECT_EQ(ReadHex("04000000 01000000", StreamReadBoolField), Failure<bool>("parameter length doesn't match a bool"));
    EXPECT_EQ(ReadHex("01000000", StreamReadBoolField), Failure<bool>("not enough data"));

    EXPECT_EQ(ReadHex("ffffff7f", StreamReadUInt32), Value(0x7fffffffu));
    EXPECT_EQ(ReadHex("2a0000", StreamReadUInt32), Failure<uint32_t>("not enough data"));
}

TEST(StreamFieldReader, TextFields)
{
    EXPECT_EQ(ReadHex("06000000 41004200 0000", StreamReadWStringField), Value<std::wstring>(L"AB"));
    // The last unit goes whatever it holds; an odd byte is no unit.
    EXPECT_EQ(ReadHex("02000000 4100", StreamReadWStringField), Value<std::wstring>(L""));
    EXPECT_EQ(ReadHex("05000000 41004200 43", StreamReadWStringField), Value<std::wstring>(L"A"));
    EXPECT_EQ(ReadHex("00000000", StreamReadWStringField), Value<std::wstring>(L""));
    EXPECT_EQ(ReadHex("08000000 3dd800de 42000000", StreamReadWStringField), Value<std::wstring>(L"\U0001F600B"));
    EXPECT_EQ(ReadHex("07000000 410042", StreamReadWStringField), Failure<std::wstring>("string size too large"));

    EXPECT_EQ(ReadHex("04000000 61006200", StreamReadStringField), Value(std::string("a\0b\0", 4)));
    EXPECT_EQ(ReadHex("05000000 61006200", StreamReadStringField), Failure<std::string>("string size too large"));
}

TEST(StreamFieldReader, HugeLengthsAreRefusedBeforeAllocating)
{
    const std::string hex = "ffffffff 00010203040506070809";
    EXPECT_EQ(ReadHex(hex, StreamReadWStringField), Failure<std::wstring>("string size too large"));
    EXPECT_EQ(ReadHex(hex, StreamReadStringField), Failure<std::string>("string size too large"));
    EXPECT_EQ(ReadHex(hex, ByteArrayLength), Failure<uint32_t>("buffer size too large"));
    EXPECT_EQ(ReadHex(hex, Skip), Failure<bool>("not enough data"));
    EXPECT_EQ(ReadHex("0b000000 00010203040506070809", ByteArrayLength), Failure<uint32_t>("buffer size too large"));
    EXPECT_EQ(ReadHex("0a000000 00010203040506070809", ByteArrayLength), Value(10u));

    // A buffer that cannot say what it holds is trusted with no length at all.
    UnknownLengthBuffer unknown(rdtest::FromHex("02000000 4142"));
    EXPECT_THROW(StreamReadStringField(unknown), CException);
    UnknownLengthBuffer bare(rdtest::FromHex("2a000000"));
    EXPECT_EQ(StreamReadUInt32(bare), 42u);
}

TEST(StreamFieldReader, ReadersAdvanceThroughARecord)
{
    std::stringbuf stream(rdtest::FromHex("03000000 a1a2a3  02000000 ffff  00000000  04000000 07000000  01000000 01"));
    EXPECT_EQ(StreamReadByteArrayField(stream), rdtest::TupleFromHex("a1a2a3"));
    StreamSkipField(stream);
    EXPECT_EQ(StreamReadByteArrayField(stream).length, 0u);
    EXPECT_EQ(StreamReadIntField(stream), 7);
    EXPECT_TRUE(StreamReadBoolField(stream));
    EXPECT_EQ(stream.in_avail(), 0);
    EXPECT_THROW(StreamSkipField(stream), CException);
}
