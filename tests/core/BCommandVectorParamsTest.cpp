#include "core/BCommand.h"
#include "core/CException.h"
#include "core/TextConversion.h"
#include "support/CommandRecord.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace rdhelper;
using rdtest::CommandRecord;
using rdtest::Describe;

namespace {

BCommand WithVectorParam(const std::string& hex, uint8_t id = 1)
{
    BCommand command;
    const std::string bytes = rdtest::FromHex(hex);
    command.SetParam(id, bytes.data(), int32_t(bytes.size()));
    return command;
}

// The text of the CException that `read` throws; "" when it throws none.
template <class Read>
std::string Thrown(Read read)
{
    try {
        read();
    } catch (const CException& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(BCommandVectorParams, ElementLists)
{
    BCommand command;
    command.AddParamVector(1, std::vector<int32_t>{1, 2}, SerializeInteger);
    command.AddParamVector(2, std::vector<std::wstring>{L"A"},
                           [](const std::wstring& text) { return WStringToUtf16Buffer(text, false); });
    command.AddParamVector(3, std::vector<int64_t>{-2}, BCommand::SerializeInteger64);
    command.AddParamVector(4, std::vector<ByteArrayTuple>{rdtest::TupleFromHex("aa bb"), {}},
                           [](const ByteArrayTuple& bytes) { return bytes; });
    command.AddParamVector(5, std::vector<int32_t>{}, SerializeInteger);
    EXPECT_EQ(Describe(command), (CommandRecord{0,
                                                {{1, "04 00 00 00 01 00 00 00 04 00 00 00 02 00 00 00"},
                                                 {2, "02 00 00 00 41 00"},
                                                 {3, "08 00 00 00 fe ff ff ff ff ff ff ff"},
                                                 {4, "02 00 00 00 aa bb 00 00 00 00"}}}));

    auto ints = command.GetParamVectorOfInt(1);
    EXPECT_EQ(ints.length, 16u);
    EXPECT_EQ(ints.value, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(command.GetParamVectorOfString(2).value, (std::vector<std::wstring>{L"A"}));
    EXPECT_EQ(command.GetParamVectorOfINT64(3).value, (std::vector<int64_t>{-2}));
    auto arrays = command.GetParamVectorOfByteArray(4);
    EXPECT_EQ(arrays.length, 10u);
    ASSERT_EQ(arrays.value.size(), 2u);
    EXPECT_EQ(rdtest::ToHex(arrays.value[0]), "aa bb");
    EXPECT_EQ(arrays.value[1].length, 0u);
    EXPECT_EQ(command.GetParamVectorOfInt(5).length, 0u);
    EXPECT_TRUE(command.GetParamVectorOfInt(5).value.empty());
}

TEST(BCommandVectorParams, CustomDecoder)
{
    const BCommand command = WithVectorParam("01 00 00 00 61 02 00 00 00 62 63");
    auto read = command.GetParamVector(1, [](const ByteArrayTuple& bytes) { return ByteArrayTupleToString(bytes); });
    EXPECT_EQ(read.length, 11u);
    EXPECT_EQ(read.value, (std::vector<std::string>{"a", "bc"}));
}

TEST(BCommandVectorParams, MalformedLists)
{
    const std::string tooLong = "BCommand::GetParamVector(): length is larger than bytes left in buffer";
    const std::string noLength = "BCommand::GetParamVector(): length could not be read";
    struct Case {
        std::string hex;
        std::string error;
    };
    const Case cases[] = {
        {"04 00 00 00 01 00 00 00 05 00 00 00 02 00 00 00", tooLong},
        {"ff ff ff ff 01", tooLong},
        {"fc ff ff 7f 00", tooLong},
        {"04 00 00 00 01 00 00 00 00", noLength},
        {"04 00 00 00 01 00 00 00 00 00 00", noLength},
        {"03 00 00 00 01 00 00", "DeserializeInteger(): buffer size does not fit"},
    };
    rdtest::LogCapture capture;
    for (const Case& c : cases) {
        const BCommand command = WithVectorParam(c.hex);
        EXPECT_EQ(Thrown([&] { command.GetParamVector(1, DeserializeInteger); }), c.error) << c.hex;
        // The typed getters log instead and give nothing.
        auto read = command.GetParamVectorOfInt(1);
        EXPECT_EQ(read.length, 0u) << c.hex;
        EXPECT_TRUE(read.value.empty()) << c.hex;
        EXPECT_NE(capture.Text().find("BCommand::GetParamVectorOfInt(): Caught exception: " + c.error), std::string::npos)
            << c.hex;
    }
    EXPECT_TRUE(WithVectorParam("02 00 00 00 01 00").GetParamVectorOfINT64(1).value.empty());
    EXPECT_TRUE(WithVectorParam("ff ff ff ff").GetParamVectorOfString(1).value.empty());
    EXPECT_TRUE(WithVectorParam("01 00 00").GetParamVectorOfByteArray(1).value.empty());
    const std::string log = capture.Text();
    for (const char* getter : {"GetParamVectorOfINT64", "GetParamVectorOfString", "GetParamVectorOfByteArray"})
        EXPECT_NE(log.find(std::string("BCommand::") + getter + "(): Caught exception: "), std::string::npos) << getter;
}

TEST(BCommandVectorParams, ElementCodecs)
{
    EXPECT_EQ(rdtest::ToHex(BCommand::SerializeInteger64(0x0102030405060708)), "08 07 06 05 04 03 02 01");
    EXPECT_EQ(BCommand::DeserializeInteger64(rdtest::TupleFromHex("08 07 06 05 04 03 02 01")), 0x0102030405060708);
    EXPECT_EQ(rdtest::ToHex(BCommand::SerializeBool(true)), "01");
    EXPECT_EQ(rdtest::ToHex(BCommand::SerializeBool(false)), "00");
    EXPECT_TRUE(BCommand::DeserializeBool(rdtest::TupleFromHex("07")));
    EXPECT_FALSE(BCommand::DeserializeBool(rdtest::TupleFromHex("00")));
    EXPECT_THROW(BCommand::DeserializeBool(rdtest::TupleFromHex("00 00")), CException);
    EXPECT_THROW(BCommand::DeserializeBool(ByteArrayTuple()), CException);
    EXPECT_THROW(BCommand::DeserializeInteger64(rdtest::TupleFromHex("00 00 00 00")), CException);
}

namespace {

struct AnyCase {
    PropertyValue value;
    const char* valueHex; // nullptr: no value parameter
    uint32_t code;
    uint32_t count;
};

std::string Descriptor(uint32_t code)
{
    BCommand command;
    command.SetParamU32(1, code);
    return "00 00 00 00 " + rdtest::ToHex(command.GetParam(1));
}

} // namespace

// Each alternative under ids 2 and 5: its bytes, its code, and back.
TEST(BCommandVectorParams, SettingsValues)
{
    const AnyCase cases[] = {
        {int32_t(5), "05 00 00 00", 2, 4},
        {int32_t(-1), "ff ff ff ff", 2, 4},
        {std::wstring(L"A"), "41 00 00 00", 8, 1},
        {std::wstring(), "00 00", 8, 0},
        {true, "01", 16, 1},
        {false, "00", 16, 1},
        {rdtest::TupleFromHex("aa bb cc"), "aa bb cc", 32, 3},
        {ByteArrayTuple(), "", 32, 0},
        {std::vector<int32_t>{1, 2}, "04 00 00 00 01 00 00 00 04 00 00 00 02 00 00 00", 66, 2},
        {std::vector<int32_t>{}, nullptr, 66, 0},
        {std::vector<std::wstring>{L"A", L""}, "02 00 00 00 41 00 00 00 00 00", 72, 2},
        {std::vector<bool>{true, false}, "01 00 00 00 01 01 00 00 00 00", 80, 2},
        {int64_t(-2), "fe ff ff ff ff ff ff ff", 4, 8},
        {std::vector<ByteArrayTuple>{rdtest::TupleFromHex("aa")}, "01 00 00 00 aa", 96, 1},
        {std::vector<int64_t>{1}, "01 00 00 00 00 00 00 00", 68, 1},
        {std::vector<int64_t>{1, -1}, "01 00 00 00 00 00 00 00 ff ff ff ff ff ff ff ff", 68, 2},
        {std::vector<int64_t>{}, nullptr, 68, 0},
        {1.5, "00 00 00 00 00 00 f8 3f", 1, 8},
    };
    for (const AnyCase& c : cases) {
        SCOPED_TRACE("alternative " + std::to_string(c.value.index()) + " code " + std::to_string(c.code));
        BCommand command;
        command.AddParamAny(2, c.value, 5);
        CommandRecord expected{0, {{5, Descriptor(c.code)}}};
        if (c.valueHex)
            expected.params[2] = c.valueHex;
        EXPECT_EQ(Describe(command), expected);

        auto read = command.GetParamAny(2, 5);
        EXPECT_EQ(read.length, c.count);
        EXPECT_EQ(read.value.index(), c.value.index());
        EXPECT_TRUE(read.value == c.value);
    }
}

TEST(BCommandVectorParams, SettingsValueEdges)
{
    BCommand undefined;
    undefined.AddParamAny(2, VariantUndefined, 5);
    EXPECT_EQ(Describe(undefined), (CommandRecord{0, {}}));
    EXPECT_EQ(undefined.GetParamAny(2, 5).value.index(), 0u);

    // Storage markers ride along: 136 is a text with marker 0x80.
    BCommand marked;
    marked.SetParamString(2, L"pw");
    marked.SetParam(5, rdtest::FromHex("00 00 00 00 88 00 00 00").data(), 8);
    auto text = marked.GetParamAny(2, 5);
    EXPECT_EQ(text.length, 2u);
    EXPECT_EQ(std::get<std::wstring>(text.value), L"pw");

    // A scalar descriptor without its value gives a zero of that type.
    BCommand missing;
    missing.SetParamUInt64(5, uint64_t(2) << 32);
    auto zero = missing.GetParamAny(2, 5);
    EXPECT_EQ(zero.length, 0u);
    EXPECT_EQ(std::get<int32_t>(zero.value), 0);

    // A descriptor of the wrong size, or a code of no known type.
    BCommand odd;
    odd.SetParamU32(5, 2);
    EXPECT_EQ(odd.GetParamAny(2, 5).value.index(), 0u);
    odd.SetParamUInt64(5, uint64_t(0x200) << 32);
    EXPECT_EQ(odd.GetParamAny(2, 5).value.index(), 0u);

    // Vectors of doubles have no encoding; a malformed list passes its error on.
    BCommand doubles;
    doubles.SetParamUInt64(5, uint64_t(0x41) << 32);
    EXPECT_EQ(Thrown([&] { doubles.GetParamAny(2, 5); }), "AddParamAny F_Vector unknown type");
    BCommand broken = WithVectorParam("04 00 00 00 01", 2);
    broken.SetParamUInt64(5, uint64_t(66) << 32);
    EXPECT_EQ(Thrown([&] { broken.GetParamAny(2, 5); }),
              "BCommand::GetParamVector(): length is larger than bytes left in buffer");

    // The packed form ignores a remainder.
    BCommand packed = WithVectorParam("01 00 00 00 00 00 00 00 ff", 2);
    packed.SetParamUInt64(5, uint64_t(68) << 32);
    EXPECT_EQ(std::get<std::vector<int64_t>>(packed.GetParamAny(2, 5).value), (std::vector<int64_t>{1}));
}
