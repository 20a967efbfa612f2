/*
 * Turns a phone record into bytes and back, and pins down the layout: a 32-bit number, four texts
 * that each follow a 16-bit count, and a second 32-bit number, all low byte first. The reader
 * takes fields in that order and stops at the first one the input cannot fill, so the rest keep
 * their defaults. The same two functions also serve as element converters for a list parameter of
 * a BCommand.
 */
#include "settings/CountryPhoneData.h"

#include "core/BCommand.h"

#include <gtest/gtest.h>

#include <vector>

using namespace rdhelper;

namespace {

std::vector<uint8_t> Bytes(const ByteArrayTuple& tuple)
{
    return std::vector<uint8_t>(tuple.begin(), tuple.end());
}

ByteArrayTuple PhoneTuple(const std::vector<uint8_t>& bytes)
{
    ByteArrayTuple tuple = ByteArrayTuple::Allocate(uint32_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), tuple.data.get());
    return tuple;
}

} // namespace

TEST(CountryPhoneData, EncodesFieldsInOrderLittleEndian)
{
    // The first number, -2, shows the two's complement form fe ff ff ff. A text's count is in
    // 16-bit units, not bytes: "+49 30" has count 6 and takes 12 bytes.
    const CountryPhoneData record{-2, {L"DE", L"+49 30", L"", L"\u00e9\U0001F600"}, 0x01020304};
    const std::vector<uint8_t> expected = {
        0xfe, 0xff, 0xff, 0xff,                   // first number
        2, 0, 'D', 0, 'E', 0,                     // text 1
        6, 0, '+', 0, '4', 0, '9', 0, ' ', 0, '3', 0, '0', 0,
        0, 0,                                     // empty text
        2, 0, 0xe9, 0x00, 0x00, 0xf6,             // U+1F600 keeps its low 16 bits
        0x04, 0x03, 0x02, 0x01,                   // last number
    };
    EXPECT_EQ(Bytes(SerializeCountryPhoneData(record)), expected);

    CountryPhoneData cut = record;
    // The round trip loses the upper bits of U+1F600 and gives U+F600, so the record read back is
    // compared with this altered copy.
    cut.texts[3] = L"\u00e9\uf600";
    EXPECT_EQ(DeserializeCountryPhoneData(PhoneTuple(expected)), cut);
}

TEST(CountryPhoneData, RoundTripsInsideAListParameter)
{
    const std::vector<CountryPhoneData> records = {
        {7, {L"ab", L"1234567", L"12345678901", L""}, 0},
        {0, {L"", L"", L"", L""}, -1},
        {2147483647, {L"Deutschland", L"\u00d6sterreich", L"x", L"yz"}, -2147483647 - 1},
    };
    // 4 for the first number, then 2 + 4, 2 + 14, 2 + 22 and 2 + 0 for the texts, and 4 for the
    // last number.
    EXPECT_EQ(SerializeCountryPhoneData(records[0]).length, 56u);

    BCommand command(1);
    command.AddParamVector(9, records, SerializeCountryPhoneData);
    const auto read = BCommand::FromBuffer(BCommandToByteArrayTuple(command)).GetParamVector(9, DeserializeCountryPhoneData);
    EXPECT_EQ(read.value, records);
}

TEST(CountryPhoneData, InputThatEndsEarlyLeavesTheRestUnset)
{
    const CountryPhoneData full{7, {L"ab", L"cde", L"f", L"gh"}, 9};
    const std::vector<uint8_t> bytes = Bytes(SerializeCountryPhoneData(full));
    ASSERT_EQ(bytes.size(), 4u + 6 + 8 + 4 + 6 + 4);

    // A field is set once all its bytes are there. The first text ends at 4 + 6 = 10 bytes, so 9
    // bytes leave it empty, and the second ends at 10 + 8 = 18.
    const struct {
        size_t length;
        CountryPhoneData expected;
    } cases[] = {
        {0, {}},
        {3, {}},
        {4, {7, {}, 0}},
        {5, {7, {}, 0}},
        {9, {7, {}, 0}},                           // text 1 lacks its last byte
        {10, {7, {L"ab"}, 0}},
        {17, {7, {L"ab"}, 0}},
        {18, {7, {L"ab", L"cde"}, 0}},
        {28, {7, {L"ab", L"cde", L"f", L"gh"}, 0}},
        {31, {7, {L"ab", L"cde", L"f", L"gh"}, 0}},
        {32, full},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + long(c.length));
        EXPECT_EQ(DeserializeCountryPhoneData(PhoneTuple(prefix)), c.expected) << c.length << " bytes";
    }

    // A count that claims more than the input holds, and bytes after the last number.
    EXPECT_EQ(DeserializeCountryPhoneData(PhoneTuple({1, 0, 0, 0, 0xff, 0xff, 'a', 0})), (CountryPhoneData{1, {}, 0}));
    std::vector<uint8_t> longer = bytes;
    longer.insert(longer.end(), {1, 2, 3});
    EXPECT_EQ(DeserializeCountryPhoneData(PhoneTuple(longer)), full);
}

TEST(CountryPhoneData, ATextTooLongForItsCountIsCut)
{
    CountryPhoneData record{1, {std::wstring(70000, L'x'), L"after"}, 2};
    const CountryPhoneData read = DeserializeCountryPhoneData(SerializeCountryPhoneData(record));
    // The 16-bit count ends at 65535, so count and characters are both cut there. If the count
    // alone wrapped, 70000 would become 4464 and the remaining characters would be read as the
    // next fields.
    record.texts[0].resize(65535);
    EXPECT_EQ(read, record) << "the fields after the long text are read intact";
}
