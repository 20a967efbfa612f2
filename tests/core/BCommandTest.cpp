#include "core/BCommand.h"
#include "core/BCommandParamReader.h"
#include "core/CException.h"
#include "core/LogRepeatLimiter.h"
#include "support/CommandRecord.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <memory>
#include <vector>

using namespace rdhelper;
using rdtest::CommandRecord;
using rdtest::Describe;

namespace {

BCommand WithParam(const std::string& hex, uint8_t id = 1)
{
    BCommand command(9);
    const std::string bytes = rdtest::FromHex(hex);
    if (bytes.empty())
        command.SetEmptyParam(id);
    else
        command.SetParam(id, bytes.data(), int32_t(bytes.size()));
    return command;
}

// Every parameter's bytes, read without GetParam (whose tuples freeze the packed array).
std::map<int, std::string> BytesOf(const BCommand& command)
{
    std::map<int, std::string> bytes;
    for (int id = 0; id < 256; ++id)
        if (command.HasParam(uint8_t(id)))
            bytes[id] = command.GetParamByteString(uint8_t(id)).value;
    return bytes;
}

std::string Pattern(size_t length, int seed)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = char(seed * 31 + int(i));
    return bytes;
}

template <class T>
std::pair<uint32_t, T> Pair(const ParamResult<T>& result)
{
    return {result.length, result.value};
}

} // namespace

TEST(BCommand, EmptyCommand)
{
    BCommand command;
    EXPECT_EQ(Describe(command), (CommandRecord{0, {}}));
    EXPECT_EQ(command.ToString(), L"CC=0 CT=0");
}

TEST(BCommand, Constructors)
{
    auto request = std::make_shared<BCommand>(1);
    request->SetParamU32(BCommand::ParamRequestId, 77);
    auto requestWithout255 = std::make_shared<BCommand>(1);
    requestWithout255->SetParamU16(BCommand::ParamRequestId, 77);

    EXPECT_EQ(Describe(BCommand(5)), (CommandRecord{5, {}}));
    EXPECT_EQ(Describe(BCommand(5, 0)), (CommandRecord{5, {}}));
    EXPECT_EQ(Describe(BCommand(5, 12)), (CommandRecord{5, {{254, "0c"}}}));
    EXPECT_EQ(Describe(BCommand(5, 1, request)), (CommandRecord{5, {{254, "01"}, {250, "4d 00 00 00"}}}));
    EXPECT_EQ(Describe(BCommand(5, 0, requestWithout255)), (CommandRecord{5, {{250, "00 00 00 00"}}}));
    EXPECT_EQ(Describe(BCommand(62, StreamSelector{2})), (CommandRecord{62, {{254, "04"}, {245, "02 00 00 00"}}}));
    EXPECT_EQ(Describe(BCommand(62, StreamId{0x01020304})), (CommandRecord{62, {{254, "04"}, {246, "04 03 02 01"}}}));

    const ByteArrayTuple extra = rdtest::TupleFromHex("aa bb");
    BCommand account(8, 1, 2, extra);
    EXPECT_EQ(Describe(account),
              (CommandRecord{8, {{254, "03"}, {6, "01 00 00 00"}, {22, "02 00 00 00"}, {93, "aa bb"}}}));
    EXPECT_EQ(account.GetParam(93).data, extra.data);
    EXPECT_EQ(Describe(BCommand(8, 1, 2, ByteArrayTuple())),
              (CommandRecord{8, {{254, "03"}, {6, "01 00 00 00"}, {22, "02 00 00 00"}}}));
}

TEST(BCommand, SetParamKeepsLastValueAndIgnoresNothing)
{
    BCommand command = WithParam("01 02 03 04");
    command.SetParam(1, "x", 0);
    command.SetParam(1, nullptr, 4);
    EXPECT_EQ(Describe(command), (CommandRecord{9, {{1, "01 02 03 04"}}}));

    command.SetParamU32(1, 5);
    EXPECT_EQ(command.GetParamU32(1).value, 5u);

    command.SetEmptyParam(1);
    EXPECT_TRUE(command.HasParam(1));
    EXPECT_EQ(Pair(command.GetParamU32(1)), std::make_pair(0u, 0u));
    EXPECT_EQ(command.GetParam(1).length, 0u);

    EXPECT_THROW(
        {
            try {
                command.SetParam(2, "x", -1);
            } catch (const CException& e) {
                EXPECT_STREQ(e.what(), "parameter too long");
                throw;
            }
        },
        CException);
    EXPECT_FALSE(command.HasParam(2));
}

TEST(BCommand, FixedSizeGettersDemandTheExactLength)
{
    EXPECT_EQ(Pair(WithParam("01 02 03").GetParamU32(1)), std::make_pair(0u, 0u));
    EXPECT_EQ(Pair(WithParam("01 02 03 04 05").GetParamU32(1)), std::make_pair(0u, 0u));
    EXPECT_EQ(Pair(WithParam("01 02 03 04").GetParamU32(1)), std::make_pair(4u, 0x04030201u));
    EXPECT_EQ(Pair(WithParam("ff ff ff ff").GetParamInt32(1)), std::make_pair(4u, -1));
    EXPECT_EQ(Pair(WithParam("02").GetParamBool(1)), std::make_pair(1u, true));
    EXPECT_EQ(Pair(WithParam("00").GetParamBool(1)), std::make_pair(1u, false));
    EXPECT_EQ(Pair(WithParam("00 00").GetParamBool(1)), std::make_pair(0u, false));
    EXPECT_EQ(Pair(WithParam("fe").GetParamU8(1)), std::make_pair(1u, uint8_t(0xfe)));
    EXPECT_EQ(Pair(WithParam("34 12").GetParamU16(1)), std::make_pair(2u, uint16_t(0x1234)));
    EXPECT_EQ(Pair(WithParam("34 12").GetParamU8(1)), std::make_pair(0u, uint8_t(0)));
    EXPECT_EQ(Pair(WithParam("08 07 06 05 04 03 02 01").GetParamUInt64(1)), std::make_pair(8u, uint64_t(0x0102030405060708)));
    EXPECT_EQ(Pair(WithParam("ff ff ff ff ff ff ff ff").GetParamInt64(1)), std::make_pair(8u, int64_t(-1)));
    EXPECT_EQ(Pair(WithParam("00 00 00 00 00 00 f0 3f").GetParamDouble(1)), std::make_pair(8u, 1.0));
    EXPECT_EQ(Pair(WithParam("00 00 00 00 00 00 f0 3f").GetParamU32(1)), std::make_pair(0u, 0u));
    EXPECT_EQ(Pair(BCommand().GetParamU32(1)), std::make_pair(0u, 0u));
}

TEST(BCommand, FixedSizeSettersWriteLittleEndian)
{
    BCommand command;
    command.SetParamU8(1, 0xab);
    command.SetParamBool(2, true);
    command.SetParamU16(3, 0x1234);
    command.SetParamU32(4, 0x01020304);
    command.SetParamInt32(5, -2);
    command.SetParamInt64(6, -2);
    command.SetParamUInt64(7, 0x0102030405060708ull);
    command.SetParamDouble(8, -0.5);
    EXPECT_EQ(Describe(command), (CommandRecord{0,
                                                {{1, "ab"},
                                                 {2, "01"},
                                                 {3, "34 12"},
                                                 {4, "04 03 02 01"},
                                                 {5, "fe ff ff ff"},
                                                 {6, "fe ff ff ff ff ff ff ff"},
                                                 {7, "08 07 06 05 04 03 02 01"},
                                                 {8, "00 00 00 00 00 00 e0 bf"}}}));
}

TEST(BCommand, Strings)
{
    struct Case {
        std::string hex;
        uint32_t length;
        std::wstring text;
    };
    const Case cases[] = {
        {"00 00", 0, L""},
        {"41 00 00 00", 1, L"A"},
        {"41 00 42 00", 0, L""}, // not terminated: logged
        {"41", 0, L""},
        {"41 00 00 00 00", 1, L"A"}, // the odd byte is ignored
        {"3d d8 00 de 00 00", 1, L"\U0001F600"},
    };
    for (const Case& c : cases) {
        auto read = WithParam(c.hex).GetParamString(1);
        EXPECT_EQ(read.length, c.length) << c.hex;
        EXPECT_EQ(read.value, c.text) << c.hex;
    }

    BCommand::FlushParamReadLimiter();
    rdtest::LogCapture capture;
    WithParam("41 00 42 00", 7).GetParamString(7);
    EXPECT_NE(capture.Text().find("BCommand::GetParamString(): string not null-terminated, BCmd: CC=0 CT=9, Param: 7"),
              std::string::npos);

    BCommand command;
    command.SetParamString(1, L"");
    command.SetParamString(2, L"A\U0001F600");
    EXPECT_EQ(Describe(command), (CommandRecord{0, {{1, "00 00"}, {2, "41 00 3d d8 00 de 00 00"}}}));
    EXPECT_EQ(command.GetParamString(2).value, L"A\U0001F600");
}

// A partner can send unterminated texts in every command it likes: their line must not flood the log.
TEST(BCommand, UnterminatedStringFloodIsLimited)
{
    BCommand::FlushParamReadLimiter();
    rdtest::LogCapture capture;
    const BCommand command = WithParam("41 00 42 00", 7);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(command.GetParamString(7).length, 0u);
    BCommand::FlushParamReadLimiter();

    size_t logged = 0;
    bool summary = false;
    for (const std::string& line : capture.Lines()) {
        if (line.find("string not null-terminated, BCmd: CC=0 CT=9, Param: 7") != std::string::npos)
            ++logged;
        if (line.find("BCommand: BCommand::GetParamString(): string not null-terminated repeated " +
                      std::to_string(1000 - LogRepeatLimiter::kLinesPerWindow) + " more times") != std::string::npos)
            summary = true;
    }
    EXPECT_EQ(logged, LogRepeatLimiter::kLinesPerWindow);
    EXPECT_TRUE(summary);
}

TEST(BCommand, ByteStringsGuidsAndBuffers)
{
    BCommand command;
    command.SetParamByteString(1, std::string("a\0b", 3));
    command.SetParamByteString(2, "");
    command.SetParamByteStringOrEmpty(3, "");
    boost::uuids::uuid guid;
    for (uint8_t i = 0; i < 16; ++i)
        guid.data[i] = i;
    command.SetParamGuid(4, guid);
    EXPECT_EQ(Describe(command),
              (CommandRecord{0, {{1, "61 00 62"}, {3, ""}, {4, "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f"}}}));
    EXPECT_EQ(Pair(command.GetParamByteString(1)), std::make_pair(3u, std::string("a\0b", 3)));
    EXPECT_EQ(Pair(command.GetParamGuid(4)), std::make_pair(16u, guid));
    EXPECT_EQ(Pair(command.GetParamGuid(1)), std::make_pair(0u, boost::uuids::uuid{}));

    ByteBuffer buffer("xyz", 3);
    command.SetParamByteBuffer(5, buffer, false);
    command.SetParamByteBuffer(6, buffer, true);
    command.SetParamByteBuffer(7, ByteBuffer(), true);
    EXPECT_EQ(command.GetParam(5).data, buffer.GetData());
    EXPECT_NE(command.GetParam(6).data, buffer.GetData());
    EXPECT_TRUE(command.HasParam(7));
    ByteBuffer read = command.GetParamByteBuffer(5);
    EXPECT_EQ(read, buffer);
    EXPECT_NE(read.GetData(), buffer.GetData());
    EXPECT_TRUE(command.GetParamByteBuffer(8).IsEmpty());
}

TEST(BCommand, ParametersShareTheirBytes)
{
    const ByteArrayTuple bytes = rdtest::TupleFromHex("01 02 03");
    BCommand command;
    command.SetParamBuffer(1, bytes);
    command.SetParamBuffer(2, ByteArrayTuple());
    EXPECT_TRUE(command.HasParam(2));
    EXPECT_EQ(command.GetParam(1).data, bytes.data);

    std::shared_ptr<uint8_t[]> out;
    EXPECT_EQ(command.CopyParam(1, out), 3u);
    EXPECT_EQ(out, bytes.data);
    EXPECT_EQ(command.CopyParam(3, out), 0u);
    EXPECT_EQ(out, nullptr);

    BCommand copy(command);
    EXPECT_EQ(copy.GetParam(1).data, bytes.data);
    EXPECT_THROW(command.SetParamBuffer(3, ByteArrayTuple(4, nullptr)), CException);
}

TEST(BCommand, CopiesNeverBorrow)
{
    auto memory = std::make_unique<uint8_t[]>(4);
    std::memcpy(memory.get(), "\x01\x02\x03\x04", 4);
    BCommand borrowing(3);
    borrowing.SetParam(1, memory.get(), 4, false);
    EXPECT_EQ(borrowing.GetParamU32(1).value, 0x04030201u);

    BCommand copy(borrowing);
    BCommand assigned;
    assigned = borrowing;
    const ByteArrayTuple tuple = borrowing.GetParam(1);
    memory.reset();
    for (const BCommand* command : {&copy, &assigned})
        EXPECT_EQ(Describe(*command), (CommandRecord{3, {{1, "01 02 03 04"}}}));
    EXPECT_EQ(rdtest::ToHex(tuple), "01 02 03 04");
}

// Parameters of up to 8 bytes are kept in the command's own array, longer ones in their own: both
// keep their bytes while entries go in before them, in copies and the wire form, and in a tuple
// that outlives the command.
TEST(BCommand, ShortAndLongParametersKeepTheirBytes)
{
    CommandRecord expected{5, {}};
    ByteArrayTuple kept;
    BCommand copy;
    BCommand parsed;
    {
        BCommand command(5);
        for (int length = 1; length <= 10; ++length) {
            const std::string bytes(size_t(length), char(0x40 + length));
            // Descending ids: each entry goes in at the front and moves the others.
            command.SetParamByteString(uint8_t(100 - length), bytes);
            expected.params[100 - length] = rdtest::ToHex(bytes);
        }
        kept = command.GetParam(99);
        copy = command;
        const ByteArrayTuple wire = command.Serialize();
        EXPECT_EQ(parsed.TryDeserialize(wire.data.get(), int32_t(wire.length)), int32_t(wire.length));
    }
    EXPECT_EQ(Describe(copy), expected);
    EXPECT_EQ(Describe(parsed), expected);
    EXPECT_EQ(rdtest::ToHex(kept), "41");
}

// Copied parameters live in the entry, in the command's packed array or in an array of their own
// by size. Replacing parameters with longer and shorter ones, and removing some, fills the packed
// array again and again: every rebuild must keep the bytes of the others.
TEST(BCommand, ParametersKeepTheirBytesThroughReplacementsOfEverySize)
{
    const size_t sizes[] = {0, 1, 8, 9, 16, 200, 255, 256, 257, 1000};
    BCommand command(3);
    std::map<int, std::string> expected;
    uint32_t seed = 1;
    for (int round = 0; round < 600; ++round) {
        seed = seed * 1103515245u + 12345u;
        const int id = int(seed >> 8) % 40 + 1;
        const std::string bytes = Pattern(sizes[(seed >> 16) % std::size(sizes)], round);
        command.SetParamByteStringOrEmpty(uint8_t(id), bytes);
        expected[id] = bytes;
        if (round % 50 == 49) {
            command.SetParamByteString(BCommand::ParamTargetParticipant, Pattern(100, round));
            command.RemoveRoutingParams();
        }
        // The size is kept as parameters change; it must stay the written one.
        ASSERT_EQ(command.GetSerializedSize64(), command.Serialize().length) << "round " << round;
    }
    EXPECT_EQ(BytesOf(command), expected);

    const ByteArrayTuple wire = command.Serialize();
    BCommand parsed;
    parsed.Deserialize(wire);
    EXPECT_EQ(BytesOf(parsed), expected);
    EXPECT_EQ(rdtest::ToHex(parsed.Serialize()), rdtest::ToHex(wire));
    EXPECT_EQ(parsed.GetSerializedSize64(), wire.length);
    const BCommand copy(parsed);
    EXPECT_EQ(copy.GetSerializedSize64(), wire.length);
}

// Copies, tuples and the command itself each add parameters afterwards: none may write into bytes
// another one reads, and a command that borrowed keeps borrowing.
TEST(BCommand, CopiesAndTuplesShareNoBytesTheCommandWritesAgain)
{
    std::string borrowed = Pattern(32, 1);
    BCommand original(4);
    original.SetParamByteString(1, Pattern(16, 2));
    original.SetParamByteString(2, Pattern(100, 3));
    original.SetParam(3, borrowed.data(), int32_t(borrowed.size()), false);
    BCommand copy(original);
    BCommand assigned;
    assigned = original;
    // A copy with room for more parameters: they go in among the copied ones, in place.
    BCommand roomy(original, 2);
    const ByteArrayTuple tuple = original.GetParam(1);

    original.SetParamByteString(1, Pattern(16, 4));
    original.SetParamByteString(4, Pattern(200, 5));
    copy.SetParamByteString(4, Pattern(50, 6));
    roomy.SetParamU8(0, 9);
    roomy.SetParamByteString(2, "ab");
    const std::string changed = Pattern(32, 7);
    std::memcpy(borrowed.data(), changed.data(), changed.size());
    EXPECT_EQ(BytesOf(original), (std::map<int, std::string>{
                                     {1, Pattern(16, 4)}, {2, Pattern(100, 3)}, {3, Pattern(32, 7)}, {4, Pattern(200, 5)}}));
    EXPECT_EQ(BytesOf(copy), (std::map<int, std::string>{
                                 {1, Pattern(16, 2)}, {2, Pattern(100, 3)}, {3, Pattern(32, 1)}, {4, Pattern(50, 6)}}));
    EXPECT_EQ(BytesOf(assigned),
              (std::map<int, std::string>{{1, Pattern(16, 2)}, {2, Pattern(100, 3)}, {3, Pattern(32, 1)}}));
    EXPECT_EQ(BytesOf(roomy),
              (std::map<int, std::string>{{0, "\x09"}, {1, Pattern(16, 2)}, {2, "ab"}, {3, Pattern(32, 1)}}));

    // Reading another command into the original, then dropping it, leaves the tuples' bytes alone.
    const ByteArrayTuple latest = original.GetParam(4);
    BCommand other(5);
    other.SetParamByteString(1, Pattern(200, 8));
    original.Deserialize(other.Serialize());
    EXPECT_EQ(BytesOf(original), (std::map<int, std::string>{{1, Pattern(200, 8)}}));
    original = BCommand();
    const auto text = [](const ByteArrayTuple& bytes) {
        return std::string(reinterpret_cast<const char*>(bytes.data.get()), bytes.length);
    };
    EXPECT_EQ(text(tuple), Pattern(16, 2));
    EXPECT_EQ(text(latest), Pattern(200, 5));
}

TEST(BCommand, MovedFromCommandsAreEmptyAndTakeNewParameters)
{
    BCommand source(5);
    source.SetParamByteString(1, Pattern(20, 1));
    source.SetParamByteString(2, Pattern(9, 2));
    const std::map<int, std::string> before{{1, Pattern(20, 1)}, {2, Pattern(9, 2)}};

    BCommand moved(std::move(source));
    EXPECT_EQ(source.GetType(), 0);
    EXPECT_TRUE(BytesOf(source).empty());
    source.SetParamByteString(3, Pattern(30, 3));
    EXPECT_EQ(BytesOf(moved), before);

    BCommand target;
    target.SetParamByteString(7, Pattern(40, 4));
    target = std::move(moved);
    EXPECT_TRUE(BytesOf(moved).empty());
    moved.Deserialize(source.Serialize());
    EXPECT_EQ(BytesOf(target), before);
    EXPECT_EQ(BytesOf(moved), (std::map<int, std::string>{{3, Pattern(30, 3)}}));
    for (const BCommand* command : {&source, &moved, &target})
        EXPECT_EQ(command->GetSerializedSize64(), command->Serialize().length);
    EXPECT_EQ(BCommand(std::move(target)).GetSerializedSize64(), 2u + 2 * 5 + 29);
    EXPECT_EQ(target.GetSerializedSize64(), 2u);
}

TEST(BCommand, MoveAndSelfAssignment)
{
    BCommand source = WithParam("01");
    BCommand moved(std::move(source));
    EXPECT_EQ(Describe(moved), (CommandRecord{9, {{1, "01"}}}));
    EXPECT_EQ(Describe(source), (CommandRecord{0, {}}));

    BCommand target = WithParam("02", 2);
    target = std::move(moved);
    EXPECT_EQ(Describe(target), (CommandRecord{9, {{1, "01"}}}));
    EXPECT_EQ(Describe(moved), (CommandRecord{0, {}}));

    BCommand& alias = target;
    target = alias;
    target = std::move(alias);
    EXPECT_EQ(Describe(target), (CommandRecord{9, {{1, "01"}}}));
}

TEST(BCommand, RemoveRoutingParamsKeepsTheClass)
{
    BCommand command(1);
    for (int id : {100, 238, 239, 250, 254, 255})
        command.SetParamU8(uint8_t(id), 1);
    command.RemoveRoutingParams();
    EXPECT_EQ(Describe(command), (CommandRecord{1, {{100, "01"}, {238, "01"}, {254, "01"}}}));
}

TEST(BCommand, ToStringNamesClassAndType)
{
    EXPECT_EQ(BCommand(53, BCommand::ClassSession).ToString(), L"CC=4 CT=53");
    EXPECT_EQ(BCommand(255, 255).ToString(), L"CC=255 CT=255");
}

TEST(BCommand, RequestNumbers)
{
    EXPECT_EQ(BCommand::RequestIdSeed(42), 4200000u);
    EXPECT_EQ(BCommand::RequestIdSeed(50000), uint32_t(50000ull * 100000 % (1ull << 32)));

    BCommand::ResetRequestIdCounter(BCommand::RequestIdSeed(42));
    EXPECT_EQ(BCommand::NextRequestId(), 4200001u);
    EXPECT_EQ(BCommand::NextRequestId(), 4200002u);

    BCommand::ResetRequestIdCounter(0xfffffffeu);
    EXPECT_EQ(BCommand::NextRequestId(), 0xffffffffu);
    EXPECT_EQ(BCommand::NextRequestId(), 1u);
}

TEST(BCommand, StreamTypeNames)
{
    EXPECT_EQ(StreamTypeName(0, false), L"Unknown");
    EXPECT_EQ(StreamTypeName(BCommand::StreamType_File, true), L"StreamType_File");
    EXPECT_EQ(StreamTypeName(24, false), L"Clipboard");
    EXPECT_EQ(StreamTypeName(27, false), L"?");
    EXPECT_EQ(StreamTypeName(25, false), L"StreamType_VoIP_Control");
    EXPECT_EQ(StreamTypeName(26, true), L"StreamType_StreamType_VoIP_Data");
}

namespace {

struct PingTag {
    static BCommand Make() { return BCommand(62, StreamSelector{2}); }
};

} // namespace

TEST(BCommand, TaggedCommands)
{
    std::unique_ptr<BCommand> command = std::make_unique<Command<PingTag>>();
    EXPECT_EQ(Describe(*command), (CommandRecord{62, {{254, "04"}, {245, "02 00 00 00"}}}));
}

TEST(BCommandParamReader, ReadsOnlyWhatIsThere)
{
    BCommand command;
    command.SetParamU32(1, 7);
    command.SetParamBool(2, true);
    command.SetParamString(3, L"hi");
    command.SetParamString(4, L"");
    command.SetEmptyParam(5);
    const BCommandParamReader reader(command);

    uint32_t u32 = 99;
    int32_t s32 = 99;
    bool flag = false;
    std::wstring text = L"keep";
    ByteArrayTuple bytes;
    EXPECT_TRUE(reader.TryGetU32(1, u32));
    EXPECT_EQ(u32, 7u);
    EXPECT_TRUE(reader.TryGetU32(1, s32));
    EXPECT_EQ(s32, 7);
    EXPECT_FALSE(reader.TryGetU32(2, u32));
    EXPECT_EQ(u32, 7u);
    EXPECT_TRUE(reader.TryGetBool(2, flag));
    EXPECT_TRUE(flag);
    EXPECT_FALSE(reader.TryGetBool(1, flag));
    EXPECT_FALSE(reader.TryGetString(4, text));
    EXPECT_EQ(text, L"keep");
    EXPECT_TRUE(reader.TryGetString(3, text));
    EXPECT_EQ(text, L"hi");
    EXPECT_FALSE(reader.TryGetBuffer(5, bytes));
    EXPECT_TRUE(reader.TryGetBuffer(1, bytes));
    EXPECT_EQ(bytes.length, 4u);
}
