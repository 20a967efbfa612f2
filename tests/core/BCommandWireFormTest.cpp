/*
 * Checks the byte form of BCommand from both sides: hex text is turned into bytes and run through
 * the readers, and commands built by setters are run through the writers and compared with
 * expected hex. A record is a type byte, a parameter count byte, then for each parameter an id
 * byte, a four-byte little-endian length and the value. Parse runs one input through six readers
 * and returns a single verdict for them. The remaining tests cover what a verdict can't show: heap
 * use, shared ownership, failing streams, size limits and the log lines for leftover bytes.
 */
#include "core/BCommand.h"
#include "core/CException.h"
#include "core/CStreamData.h"
#include "support/CommandRecord.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang reports sanitizers through __has_feature and GCC through predefined macros, so both are
// probed. The __has_feature test is nested because a preprocessor without it could not parse the
// call. Repeating the define below is harmless, as both definitions are identical.
#define WIRE_FORM_SANITIZER_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define WIRE_FORM_SANITIZER_HEAP 1
#endif
#ifdef WIRE_FORM_SANITIZER_HEAP
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
// Stands in for the header where it isn't installed; the sanitizer runtime exports this function
// with C linkage.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif
#endif

using namespace rdhelper;
using rdtest::CommandRecord;
using rdtest::Describe;
using rdtest::FromHex;

namespace {

// The readers' verdicts on one input. `record` is what Deserialize yields, absent when it throws.
struct Parsed {
    std::optional<CommandRecord> record;
    // What TryDeserialize returns: the length of the record without its tail, or 0 on failure. A
    // valid record takes at least two bytes, so 0 is unambiguous.
    int32_t consumed = 0;
    // True when FromBufferShared returned a command. It demands an exact fit, so it can be false
    // while `record` is set, as for "07 00 01".
    bool fromBuffer = false;

    bool operator==(const Parsed&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// the same namespace as Parsed.
void PrintTo(const Parsed& parsed, std::ostream* out)
{
    *out << "{";
    if (parsed.record)
        rdtest::PrintTo(*parsed.record, out);
    else
        *out << "throws";
    *out << ", consumed " << parsed.consumed << ", fromBuffer " << parsed.fromBuffer << "}";
}

// Disagreement between readers is reported here, while the caller compares the returned verdict
// with its table row. The checks are EXPECT, since ASSERT can't be used in a function that returns
// a value.
Parsed Parse(const std::string& hex)
{
    const std::string bytes = FromHex(hex);
    Parsed parsed;
    BCommand command;
    try {
        command.Deserialize(bytes.data(), int32_t(bytes.size()));
        parsed.record = Describe(command);
    } catch (const CException& e) {
        EXPECT_STREQ(e.what(), "not enough data") << hex;
    }
    // The sharing reader gives the same verdict, and the same partial record after a failure.
    BCommand sharing;
    bool sharingThrew = false;
    try {
        sharing.DeserializeShared(rdtest::TupleFromHex(hex));
    } catch (const CException& e) {
        sharingThrew = true;
        EXPECT_STREQ(e.what(), "not enough data") << hex;
    }
    EXPECT_EQ(sharingThrew, !parsed.record) << hex;
    // Runs after a throw as well, so both commands must hold the same parameters up to the point
    // of failure.
    EXPECT_EQ(Describe(sharing), Describe(command)) << hex;
    BCommand tried;
    parsed.consumed = tried.TryDeserialize(bytes.data(), int32_t(bytes.size()));
    const ByteArrayTuple tuple = rdtest::TupleFromHex(hex);
    BCommand triedSharing;
    EXPECT_EQ(triedSharing.TryDeserializeShared(tuple), parsed.consumed) << hex;
    EXPECT_EQ(Describe(triedSharing), Describe(tried)) << hex;
    const BCommand fromBuffer = BCommand::FromBuffer(tuple);
    const auto shared = BCommand::FromBufferShared(tuple);
    parsed.fromBuffer = shared != nullptr;
    // FromBuffer returns by value and can't signal failure with null. Wherever FromBufferShared
    // gives null it must return an empty command of type 0, even if the front of the input parses:
    // "07 00 01" gives type 0 here, not 7.
    EXPECT_EQ(Describe(fromBuffer), shared ? Describe(*shared) : CommandRecord{}) << hex;
    return parsed;
}

std::string Hex(const BCommand& command)
{
    return rdtest::ToHex(command.Serialize());
}

std::string Zeros(int count)
{
    std::string hex;
    for (int i = 0; i < count; ++i)
        hex += " 00";
    return hex;
}

const std::nullopt_t Throws = std::nullopt;

// Bytes the heap holds now.
std::size_t WireFormHeapBytes()
{
#ifdef WIRE_FORM_SANITIZER_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    // Counts the chunks in use across the process, so the difference of two readings includes
    // whatever else was allocated in between. Sanitizers replace the allocator, which is why they
    // need their own counter.
    return mallinfo2().uordblks;
#endif
}

} // namespace

TEST(BCommandWireForm, Readers)
{
    const CommandRecord type7{7, {}};
    // clang-format off
    EXPECT_EQ(Parse("07 00"), (Parsed{type7, 2, true}));
    EXPECT_EQ(Parse("07 01 05 00 00 00 00"), (Parsed{CommandRecord{7, {{5, ""}}}, 7, true}));
    // The length claims two bytes and one follows.
    EXPECT_EQ(Parse("07 01 05 02 00 00 00 aa"), (Parsed{Throws, 0, false}));
    // The count promises two parameters, but the input ends after the first.
    EXPECT_EQ(Parse("07 02 05 00 00 00 00"), (Parsed{Throws, 0, false}));
    // A tail, zero or not, doesn't make the first two readers fail: they use 2 bytes and leave the
    // rest. The exact-fit readers refuse it.
    EXPECT_EQ(Parse("07 00 00 00 00"), (Parsed{type7, 2, false}));
    EXPECT_EQ(Parse("07 00" + Zeros(16)), (Parsed{type7, 2, false}));
    EXPECT_EQ(Parse("07 00 01"), (Parsed{type7, 2, false}));
    EXPECT_EQ(Parse(""), (Parsed{Throws, 0, false}));
    EXPECT_EQ(Parse("07"), (Parsed{Throws, 0, false}));
    EXPECT_EQ(Parse("07 01"), (Parsed{Throws, 0, false}));
    EXPECT_EQ(Parse("07 01 05 00 00 00"), (Parsed{Throws, 0, false}));
    // The length reads as 0x80000000, which is negative as a signed 32-bit number.
    EXPECT_EQ(Parse("07 01 05 00 00 00 80"), (Parsed{Throws, 0, false}));
    // The length is 0x7ffffffb. Added to the value's offset of 7 it passes the largest int32_t, so
    // a bounds check that adds the two in 32 bits would wrap and accept it.
    EXPECT_EQ(Parse("07 01 05 fb ff ff 7f" + Zeros(8)), (Parsed{Throws, 0, false}));
    EXPECT_EQ(Parse("07 01 05 ff ff ff ff" + Zeros(8)), (Parsed{Throws, 0, false}));
    // Id 5 occurs twice and the later value wins, yet both count as consumed: 2 + (5 + 1) + (5 +
    // 2) = 15.
    EXPECT_EQ(Parse("07 02 05 01 00 00 00 aa 05 02 00 00 00 bb cc"),
              (Parsed{CommandRecord{7, {{5, "bb cc"}}}, 15, true}));
    // Ids arrive as 200, 1, 254 and come out ascending, so wire order is not kept.
    EXPECT_EQ(Parse("2a 03 c8 01 00 00 00 01 01 02 00 00 00 34 12 fe 00 00 00 00"),
              (Parsed{CommandRecord{42, {{1, "34 12"}, {200, "01"}, {254, ""}}}, 20, true}));
    // clang-format on
}

// A peer repeats one id with short parameters: the command keeps the last, and must hold no more
// than that, since queues count what a command holds by its serialised size.
TEST(BCommandWireForm, RepeatedIdsLeaveNoBytesBehind)
{
    std::string wire = {char(7), char(255)};
    // Id 1 with length 0x0100, or 256. The explicit count of 5 is needed because the literal
    // contains zero bytes, at which the string constructor would otherwise stop.
    for (int i = 0; i < 255; ++i)
        wire += std::string("\x01\x00\x01\x00\x00", 5) + std::string(256, char(i));
    // Read into a fresh command, and once more into the same one.
    for (const bool reused : {false, true}) {
        SCOPED_TRACE(reused ? "reused" : "fresh");
        const std::size_t before = WireFormHeapBytes();
        BCommand command;
        if (reused)
            command.TryDeserialize(wire.data(), int32_t(wire.size()));
        ASSERT_EQ(command.TryDeserialize(wire.data(), int32_t(wire.size())), int32_t(wire.size()));
        // Taking the smaller reading off gives 0 if the heap has shrunk, instead of an unsigned
        // difference that wraps to a huge number.
        const std::size_t held = WireFormHeapBytes() - std::min(before, WireFormHeapBytes());
        // The input is 2 + 255 * 261 = 66557 bytes, so the limit is 8319. One kept value of 256
        // bytes fits well below it; keeping all the overwritten values, or the whole input, would
        // not.
        EXPECT_LT(held, wire.size() / 8);
        EXPECT_EQ(command.GetSerializedSize64(), 2u + 5 + 256);
        EXPECT_EQ(command.GetParamByteString(1).value, std::string(256, char(254)));
    }
}

TEST(BCommandWireForm, ReadersLeaveThePartialRecordAfterAFailure)
{
    // Parameter 5 is complete, while parameter 6 claims five bytes and has one. The first must
    // survive and the second must leave no trace.
    const std::string bytes = FromHex("07 02 05 01 00 00 00 aa 06 05 00 00 00 bb");
    // Starts with a type and a parameter of its own, which must be gone afterwards: a reader
    // clears the command before it parses.
    BCommand command(3);
    command.SetParamU8(1, 1);
    EXPECT_EQ(command.TryDeserialize(bytes.data(), int32_t(bytes.size())), 0);
    EXPECT_EQ(Describe(command), (CommandRecord{7, {{5, "aa"}}}));
    // Even with no input at all the old content is dropped before the throw, leaving type 0.
    EXPECT_THROW(command.Deserialize(nullptr, 0), CException);
    EXPECT_EQ(Describe(command), (CommandRecord{0, {}}));
}

// What parses with distinct ascending ids and no tail serialises back to the same bytes.
TEST(BCommandWireForm, RoundTrip)
{
    for (const char* hex : {"07 00", "07 01 05 00 00 00 00", "ff 02 00 01 00 00 00 aa ff 03 00 00 00 01 02 03",
                            "2a 03 01 02 00 00 00 34 12 c8 01 00 00 00 01 fe 00 00 00 00"}) {
        BCommand command;
        command.Deserialize(rdtest::TupleFromHex(hex));
        EXPECT_EQ(Hex(command), rdtest::NormalHex(hex));
        EXPECT_EQ(command.GetSerializedSize(), FromHex(hex).size());
        EXPECT_EQ(rdtest::ToHex(BCommandToByteArrayTuple(command)), rdtest::NormalHex(hex));
        EXPECT_EQ(Describe(ByteArrayTupleToBCommand(rdtest::TupleFromHex(hex))), Describe(command));
    }
}

TEST(BCommandWireForm, WritersOrderByIdAndAgree)
{
    // The second constructor argument comes out as parameter 254 with a one-byte value, the "fe 01
    // 00 00 00 04" at the end of the expected bytes.
    BCommand command(7, 4);
    command.SetParamU8(200, 1);
    command.SetParamU16(1, 0x1234);
    command.SetEmptyParam(9);
    const std::string hex = "07 04 01 02 00 00 00 34 12 09 00 00 00 00 c8 01 00 00 00 01 fe 01 00 00 00 04";
    EXPECT_EQ(Hex(command), rdtest::NormalHex(hex));
    // Type and count, four parameter headers of 5 bytes, then values of 2, 0, 1 and 1 bytes: 26 in
    // all.
    EXPECT_EQ(command.GetSerializedSize(), 2u + 5 * 4 + 2 + 1 + 1);
    EXPECT_EQ(command.GetSerializedSize64(), command.GetSerializedSize());

    std::stringbuf stream;
    command.SerializeToStream(stream);
    EXPECT_EQ(rdtest::ToHex(stream.str()), rdtest::NormalHex(hex));
}

TEST(BCommandWireForm, WritesIntoStreamBuffers)
{
    BCommand command(7, 4);
    const std::vector<uint8_t> big(100000, 0xab);
    command.SetParam(1, big.data(), int32_t(big.size()));
    command.SetEmptyParam(2);
    const ByteArrayTuple serialized = command.Serialize();
    const std::vector<uint8_t> expected(serialized.begin(), serialized.end());
    auto drain = [](CStreamData& stream) {
        std::vector<uint8_t> bytes(stream.GetLength());
        // Read is asked for exactly the length reported just before, so the stream is emptied and
        // a short read fails the test.
        EXPECT_TRUE(stream.Read(bytes.data(), uint32_t(bytes.size())));
        return bytes;
    };

    CStreamData plain(CStreamData::ModePlain, 0);
    ASSERT_TRUE(command.SerializeToStreamData(plain));
    EXPECT_EQ(drain(plain), expected);

    // Deflated, the one flush at the end makes the whole record readable on the other side.
    CStreamData deflated(CStreamData::ModeDeflate, 3);
    ASSERT_TRUE(command.SerializeToStreamData(deflated));
    const std::vector<uint8_t> wire = drain(deflated);
    CStreamData inflated(CStreamData::ModeInflate, 0);
    ASSERT_TRUE(inflated.Append(wire.data(), uint32_t(wire.size()), false));
    EXPECT_EQ(drain(inflated), expected);

    // The record takes 100018 bytes against a limit of 1000. This writer reports the refusal by
    // returning false, where SerializeToStream throws.
    CStreamData small(CStreamData::ModePlain, 0, 1000);
    EXPECT_FALSE(command.SerializeToStreamData(small));
}

// A stream that takes `room` bytes and refuses the rest.
class ShortStream : public std::stringbuf {
public:
    explicit ShortStream(std::streamsize room) : m_room(room) { }

protected:
    // Reports fewer bytes than asked once the room is used up, which is how a stream buffer
    // signals a failed block write. Bytes put one at a time with sputc don't come through here and
    // aren't counted.
    std::streamsize xsputn(const char* bytes, std::streamsize count) override
    {
        const std::streamsize taken = std::min(count, m_room);
        m_room -= taken;
        return std::stringbuf::xsputn(bytes, taken);
    }

private:
    std::streamsize m_room;
};

TEST(BCommandWireForm, StreamFormMatchesSerializeAcrossGatheredWrites)
{
    // Short values gather with the headers, long ones are written on their own; runs of short
    // ones fill the gathering buffer more than once.
    const std::vector<std::vector<uint32_t>> cases = {
        {}, {0}, {64}, {65}, {64, 65, 64}, std::vector<uint32_t>(40, 64), std::vector<uint32_t>(60, 1),
        {3, 0, 100000, 4, 0}, {250, 250}, {64, 64, 64, 60, 1000, 64},
    };
    for (const auto& lengths : cases) {
        BCommand command(9, 4);
        for (size_t i = 0; i < lengths.size(); ++i) {
            // Each parameter is filled with its own number, so values written in the wrong place
            // or order change the output.
            const std::vector<uint8_t> value(lengths[i], uint8_t(i + 1));
            // An empty vector may return a null data pointer, so zero lengths go through
            // SetEmptyParam.
            if (lengths[i] == 0)
                command.SetEmptyParam(uint8_t(i));
            else
                command.SetParam(uint8_t(i), value.data(), int32_t(value.size()));
        }
        const ByteArrayTuple serialized = command.Serialize();
        std::stringbuf stream;
        command.SerializeToStream(stream);
        EXPECT_EQ(stream.str(), std::string(serialized.begin(), serialized.end())) << lengths.size() << " params";

        // One byte too little room lets everything but the last byte through, so the failure falls
        // on the final write, whether that is a gathered block or a long value.
        ShortStream refusing(std::streamsize(serialized.length) - 1);
        EXPECT_THROW(command.SerializeToStream(refusing), CException) << lengths.size() << " params";
    }
}

TEST(BCommandWireForm, WritesBorrowedBytes)
{
    const uint8_t bytes[] = {0xde, 0xad};
    BCommand command(1);
    // `bytes` is declared before the command and outlives it, as a parameter that merely borrows
    // its bytes requires.
    command.SetParam(3, bytes, 2, false);
    EXPECT_EQ(Hex(command), "01 01 03 02 00 00 00 de ad");
}

TEST(BCommandWireForm, RefusesWhatTheFormCannotExpress)
{
    BCommand full(1);
    for (int id = 0; id < 255; ++id)
        full.SetEmptyParam(uint8_t(id));
    const ByteArrayTuple bytes = full.Serialize();
    EXPECT_EQ(bytes.length, 2u + 5 * 255);
    EXPECT_EQ(bytes.data[1], 255);

    // This makes 256 parameters, one more than the count byte can hold; truncated, the count would
    // read 0.
    full.SetEmptyParam(255);
    EXPECT_THROW(full.Serialize(), CException);
    std::stringbuf stream;
    EXPECT_THROW(full.SerializeToStream(stream), CException);
    // The count has to be checked before the first write, or the stream would be left with part of
    // a record.
    EXPECT_TRUE(stream.str().empty());

    // Lengths beyond 4 GiB in all, claimed over one small shared array that is never read.
    BCommand huge(1);
    const ByteArrayTuple tiny = ByteArrayTuple::Allocate(1);
    for (uint8_t id = 1; id <= 3; ++id)
        huge.SetParamBuffer(id, ByteArrayTuple(0x7fffffff, tiny.data));
    // Comes to 6442450958, beyond the 4294967295 that 32 bits can hold. The 64-bit size still
    // reports it, while the calls below must throw rather than wrap.
    EXPECT_EQ(huge.GetSerializedSize64(), 2u + 3 * (5 + 0x7fffffffull));
    EXPECT_THROW(huge.GetSerializedSize(), CException);
    EXPECT_THROW(huge.Serialize(), CException);
    EXPECT_THROW(huge.GetWritableSize(), CException);
}

TEST(BCommandWireForm, SharingReaderPointsIntoTheBuffer)
{
    ByteArrayTuple buffer = rdtest::TupleFromHex("07 03 01 02 00 00 00 aa bb 02 00 00 00 00 05 01 00 00 00 cc");
    const uint8_t* start = buffer.data.get();
    BCommand command;
    command.DeserializeShared(buffer);
    // The value follows the 2-byte record header and its own 5-byte header. The next value with
    // content starts at 2 + 7 + 5 + 5 = 19.
    EXPECT_EQ(command.GetParam(1).data.get(), start + 7);
    EXPECT_EQ(command.GetParam(5).data.get(), start + 19);
    // The local buffer and parameters 1 and 5 hold one reference each; the empty parameter 2 holds
    // none.
    EXPECT_EQ(buffer.data.use_count(), 3);

    // The parameters keep the bytes alive, and a copy of the command shares them too.
    buffer = {};
    const BCommand copy = command;
    // With the buffer and the original command gone, the copy is the sole owner of the bytes
    // compared below.
    command = BCommand();
    EXPECT_EQ(Describe(copy), (CommandRecord{7, {{1, "aa bb"}, {2, ""}, {5, "cc"}}}));
    EXPECT_EQ(copy.GetParam(5).data.get(), start + 19);

    const ByteArrayTuple again = rdtest::TupleFromHex("07 01 05 02 00 00 00 dd ee 00");
    BCommand tried;
    EXPECT_EQ(tried.TryDeserializeShared(again), 9) << "the tail is left";
    EXPECT_EQ(tried.GetParam(5).data.get(), again.data.get() + 7);
}

TEST(BCommandWireForm, SharedReaderWantsAnExactFit)
{
    EXPECT_EQ(BCommand::FromBufferShared(ByteArrayTuple()), nullptr);
    EXPECT_EQ(BCommand::FromBufferShared(rdtest::TupleFromHex("07 00 00")), nullptr);
    auto command = BCommand::FromBufferShared(rdtest::TupleFromHex("07 01 05 00 00 00 00"));
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(Describe(*command), (CommandRecord{7, {{5, ""}}}));
}

// Tails are logged, but the bytes of foreign input only as hex and only at debug level.
TEST(BCommandWireForm, TailsAreLoggedWithoutTheirBytes)
{
    const std::string notNull = "BCommand::Deserialize: Not all bytes left are NULL. Dump: ";
    const std::string tooMany = "BCommand::Deserialize: Too many bytes left ";
    struct Case {
        std::string tail;
        int level;
        // An empty list means that no line from Deserialize may appear at all.
        std::vector<std::string> expected; // each expected in the log, in this order
    };
    // A tail is reported for containing a nonzero byte, for being 16 bytes or longer, or for both,
    // so 15 zeros stay silent. Level 50 shows the bytes as hex, 400 gives just their number and
    // 401 drops the lines.
    const Case cases[] = {
        {"", 0, {}},
        {Zeros(15), 0, {}},
        {"41 42 43", 400, {notNull + "(3 bytes)"}},
        {"41 42 43", 50, {notNull + "41 42 43"}},
        {Zeros(16), 400, {tooMany + "16 Dump: (16 bytes)"}},
        {"01" + Zeros(16), 400, {notNull + "(17 bytes)", tooMany + "17 Dump: (17 bytes)"}},
        {"41 42 43", 401, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail + " at level " + std::to_string(c.level));
        std::string log;
        {
            rdtest::LogCapture capture(c.level);
            const std::string bytes = FromHex("07 00" + c.tail);
            BCommand command;
            command.Deserialize(bytes.data(), int32_t(bytes.size()));
            log = capture.Text();
        }
        size_t at = 0;
        for (const std::string& line : c.expected) {
            // Searching on from the previous match enforces the order. After a miss `at` is npos,
            // so later lines fail too.
            at = log.find(line, at);
            EXPECT_NE(at, std::string::npos) << line << "\n" << log;
        }
        if (c.expected.empty()) {
            EXPECT_EQ(log.find("BCommand::Deserialize"), std::string::npos) << log;
        }
        // "41 42 43" is ABC in ASCII, so finding that text would mean raw input had reached the
        // log.
        EXPECT_EQ(log.find("ABC"), std::string::npos) << log;
    }
}
