#include "transport/CommandStreamParser.h"

#include "core/TextHelpers.h"
#include "transport/AsioLibError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

using namespace rdhelper;
using rdasiolib::CommandStreamParser;
namespace asioerr = rdasiolib::error;

namespace {

using ParserBytes = std::vector<uint8_t>;

ParserBytes Counting(size_t n, uint8_t seed = 1)
{
    ParserBytes bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

ParserBytes Cat(ParserBytes a, const ParserBytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

ParserBytes Chop(ParserBytes bytes, size_t n)
{
    bytes.resize(bytes.size() - n);
    return bytes;
}

ParserBytes FrameV1(uint16_t type, const ParserBytes& payload)
{
    ParserBytes frame;
    CCommand(type, payload.data(), static_cast<uint32_t>(payload.size())).WriteV1ToBuffer(frame);
    return frame;
}

ParserBytes FrameV2(uint16_t type, const ParserBytes& payload, uint32_t number, uint32_t ack, uint32_t flags)
{
    const CCommand command(type, payload.data(), static_cast<uint32_t>(payload.size()));
    std::stringbuf stream;
    CCommand::WriteV2Header(stream, type, command.GetLength(), number, ack, flags);
    command.WritePayload(stream);
    const std::string text = stream.str();
    return ParserBytes(text.begin(), text.end());
}

// Headers as a peer might send them, with any length and payload offset; `body` follows.
ParserBytes RawV2(uint32_t length, uint32_t offset, const ParserBytes& body = {})
{
    ParserBytes header(24, 0);
    header[0] = 0x11;
    header[1] = 0x30;
    header[2] = CMD_DATA_ENCRYPTED; // an unscrambled type: `body` is the payload as it arrives
    std::memcpy(header.data() + 4, &length, 4);
    std::memcpy(header.data() + 20, &offset, 4);
    return Cat(header, body);
}

ParserBytes RawV1(uint8_t type, uint16_t length, const ParserBytes& body = {})
{
    return Cat({0x17, 0x24, type, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)}, body);
}

using HeaderFields = std::tuple<uint16_t, uint16_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>;
HeaderFields Fields(const CCommandHeader& h)
{
    return {h.MagicCode, h.CommandType, h.Length, h.CommandNumber, h.AckNumber, h.Flags, h.Offset};
}

struct ParsedStream {
    uint16_t type;
    ParserBytes payload;
    HeaderFields header;
    bool operator==(const ParsedStream&) const = default;
};

void PrintTo(const ParsedStream& p, std::ostream* out)
{
    const auto& [magic, type, length, number, ack, flags, offset] = p.header;
    *out << "type " << p.type << " payload " << p.payload.size() << "B sum "
         << std::accumulate(p.payload.begin(), p.payload.end(), 0u) << " header " << magic << '/' << type << '/'
         << length << '/' << number << '/' << ack << '/' << flags << '/' << offset;
}

// Appends the stream in pieces of `piece` bytes (0: all at once) and parses after each Append
// until the parser asks for more, as a carrier's receive path does.
std::vector<ParsedStream> Feed(const ParserBytes& stream, size_t piece)
{
    CommandStreamParser parser;
    std::vector<ParsedStream> out;
    CCommand command;
    CCommandHeader header;
    const size_t step = piece ? piece : stream.size();
    for (size_t at = 0; at < stream.size(); at += step) {
        parser.Append(stream.data() + at, std::min(step, stream.size() - at));
        boost::system::error_code ec;
        while (!(ec = parser.Parse(command, header)))
            out.push_back({command.GetType(), ParserBytes(command.GetData(), command.GetData() + command.GetLength()),
                           Fields(header)});
        EXPECT_EQ(ec, asioerr::not_enough_data);
    }
    return out;
}

} // namespace

TEST(CommandStreamParser, BothVersionsWholeInPiecesAndSeveralInOneRead)
{
    const ParserBytes small = Counting(100);
    const ParserBytes large = Counting(32768, 3);
    const uint32_t flags = CCommand::FlagNumbered | CCommand::FlagAckValid | CCommand::FlagSwitch;
    const ParserBytes stream = Cat(Cat(Cat(FrameV1(CMD_BUDDY, small), FrameV2(CMD_DATA, large, 7, 6, flags)),
                                 FrameV2(CMD_PING, {}, 8, 6, CCommand::FlagNumbered)),
                             RawV1(200, 0));
    const std::vector<ParsedStream> expected = {
        {CMD_BUDDY, small, {CCommand::V1Magic, CMD_BUDDY, 100, 0, 0, 0, 0}},
        {CMD_DATA, large, {CCommand::V2Magic, CMD_DATA, 32768, 7, 6, flags, 24}},
        {CMD_PING, {}, {CCommand::V2Magic, CMD_PING, 0, 8, 6, CCommand::FlagNumbered, 24}},
        {200, {}, {CCommand::V1Magic, 200, 0, 0, 0, 0, 0}},
    };
    for (const size_t piece : {size_t{0}, size_t{1}, size_t{7}, size_t{4096}, size_t{32790}})
        EXPECT_EQ(Feed(stream, piece), expected) << "pieces of " << piece;
}

TEST(CommandStreamParser, OneByteAtATimeCompletesOnTheLastByte)
{
    const ParserBytes frame = FrameV2(CMD_DATA, Counting(10), 1, 0, CCommand::FlagNumbered);
    CommandStreamParser parser;
    CCommand command;
    CCommandHeader header;
    for (size_t i = 0; i + 1 < frame.size(); ++i) {
        parser.Append(&frame[i], 1);
        ASSERT_EQ(parser.Parse(command, header), asioerr::not_enough_data) << "after byte " << i;
    }
    parser.Append(&frame.back(), 1);
    EXPECT_FALSE(parser.Parse(command, header));
    EXPECT_EQ(ParserBytes(command.GetData(), command.GetData() + command.GetLength()), Counting(10));
    EXPECT_EQ(parser.Parse(command, header), asioerr::not_enough_data);
}

TEST(CommandStreamParser, LimitsAndFramingErrors)
{
    struct Case {
        const char* name;
        ParserBytes bytes;
        int code;
        const char* text;
        uint32_t payload; // of an accepted command
    };
    const Case cases[] = {
        {"V1 length 32768", RawV1(CMD_DATA_ENCRYPTED, 32768, ParserBytes(32768)), 0, nullptr, 32768},
        {"V1 length 32769", RawV1(CMD_DATA_ENCRYPTED, 32769), asioerr::length_too_long, "Length too long", 0},
        {"V2 length 32768", RawV2(32768, 24, ParserBytes(32768)), 0, nullptr, 32768},
        {"V2 length 32769", RawV2(32769, 24), asioerr::length_too_long, "Length too long", 0},
        {"V2 offset 24, length 0", RawV2(0, 24), 0, nullptr, 0},
        {"V2 offset 23", RawV2(0, 23), asioerr::offset_too_short, "Offset too short", 0},
        {"V2 offset 16384", RawV2(3, 16384, Cat(ParserBytes(16360, 0xEE), {1, 2, 3})), 0, nullptr, 3},
        {"V2 offset 16385", RawV2(0, 16385), asioerr::offset_too_long, "Offset too long", 0},
        {"zero magic", {0x00, 0x00}, asioerr::wrong_magic_code, "Wrong MagicCode", 0},
        {"magic bytes swapped", {0x24, 0x17}, asioerr::wrong_magic_code, "Wrong MagicCode", 0},
        {"V2 header short by one", Chop(RawV2(0, 24), 1), asioerr::not_enough_data, "Not enough data", 0},
        {"extension short by one", RawV2(0, 30, ParserBytes(5)), asioerr::not_enough_data, "Not enough data", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandStreamParser parser;
        parser.Append(c.bytes.data(), c.bytes.size());
        const uint8_t before[] = {9, 9};
        CCommand command(CMD_PINGOK, before, 2);
        CCommandHeader header;
        header.AckNumber = 77;
        const auto ec = parser.Parse(command, header);
        if (c.code == 0) {
            ASSERT_FALSE(ec) << ec.message();
            EXPECT_EQ(command.GetType(), CMD_DATA_ENCRYPTED);
            EXPECT_EQ(command.GetLength(), c.payload);
            EXPECT_EQ(header.Length, c.payload);
            if (c.payload == 3) {
                EXPECT_EQ(ParserBytes(command.GetData(), command.GetData() + 3), (ParserBytes{1, 2, 3})) << "extension skipped";
            }
            EXPECT_EQ(parser.Parse(command, header), asioerr::not_enough_data) << "every byte was used";
            continue;
        }
        EXPECT_EQ(ec, asioerr::MakeAsioLibError(c.code));
        EXPECT_EQ(ec.message(), c.text);
        EXPECT_EQ(command.GetType(), CMD_PINGOK) << "a failed parse leaves the command alone";
        EXPECT_EQ(command.GetLength(), 2u);
        EXPECT_EQ(header.AckNumber, 77u);
        EXPECT_EQ(header.Length, 0u);
    }
}

TEST(CommandStreamParser, AfterAnErrorTheStreamStaysOutOfStepUntilReset)
{
    CommandStreamParser parser;
    CCommand command;
    CCommandHeader header;
    const ParserBytes good = FrameV1(CMD_OK, {5});

    // A wrong magic takes its two bytes and nothing more: a good frame right behind them is read.
    ParserBytes bytes = Cat({0x00, 0x00}, good);
    parser.Append(bytes.data(), bytes.size());
    EXPECT_EQ(parser.Parse(command, header), asioerr::wrong_magic_code);
    EXPECT_FALSE(parser.Parse(command, header));
    EXPECT_EQ(command.GetType(), CMD_OK);

    // A refused header stays the current step, so the same error comes back on the next bytes.
    bytes = Cat(RawV2(0, 23), good);
    parser.Append(bytes.data(), bytes.size());
    EXPECT_EQ(parser.Parse(command, header), asioerr::offset_too_short);
    EXPECT_EQ(parser.Parse(command, header), asioerr::not_enough_data);
    parser.Append(ParserBytes(16).data(), 16);
    EXPECT_EQ(parser.Parse(command, header), asioerr::offset_too_short);

    parser.Reset();
    parser.Append(good.data(), good.size());
    EXPECT_FALSE(parser.Parse(command, header));
    EXPECT_EQ(command.GetType(), CMD_OK);
    EXPECT_EQ(Fields(header), (HeaderFields{CCommand::V1Magic, CMD_OK, 1, 0, 0, 0, 0}));
}

TEST(CommandStreamParser, ResetForgetsAHalfReceivedCommandAndItsBytes)
{
    CommandStreamParser parser;
    CCommand command;
    CCommandHeader header;
    const ParserBytes half = FrameV2(CMD_DATA, Counting(40), 3, 2, 3);
    parser.Append(half.data(), 30);
    EXPECT_EQ(parser.Parse(command, header), asioerr::not_enough_data);
    parser.Reset();
    EXPECT_EQ(parser.DumpState(0), L"State: 1 MC: 0 0 CT: 0 L: 0 CN: 0 AN: 0 F: 0 O: 0\n");
    const ParserBytes next = FrameV1(CMD_PING, {});
    parser.Append(next.data(), next.size());
    EXPECT_FALSE(parser.Parse(command, header));
    EXPECT_EQ(command.GetType(), CMD_PING);
}

TEST(CommandStreamParser, DumpStateShowsTheHeaderInProgressAndTheUnreadBytes)
{
    CommandStreamParser parser;
    CCommand command;
    CCommandHeader header;
    const ParserBytes frame = FrameV2(CMD_DATA_ENCRYPTED, Counting(10), 7, 6, 3);
    parser.Append(frame.data(), 27);
    EXPECT_EQ(parser.Parse(command, header), asioerr::not_enough_data);
    const std::wstring line = L"State: 5 MC: 17 48 CT: 92 L: 10 CN: 7 AN: 6 F: 3 O: 24\n";
    EXPECT_EQ(parser.DumpState(0), line + HexDump(frame.data() + 24, 3));
    EXPECT_EQ(parser.DumpState(2), line + HexDump(frame.data() + 24, 2));

    CommandStreamParser wrong;
    wrong.Append(ParserBytes{0x34, 0x12}.data(), 2);
    EXPECT_EQ(wrong.Parse(command, header), asioerr::wrong_magic_code);
    EXPECT_EQ(wrong.DumpState(0), L"State: 1 MC: 52 18 CT: 0 L: 0 CN: 0 AN: 0 F: 0 O: 0\n");
}

TEST(CommandStreamParser, LoggedDumpsShowFewBytesAtErrorLevelAndAllOnlyWhenDebugging)
{
    const std::pair<int, uint32_t> levels[] = {{0, 0}, {50, 0}, {70, 256}, {200, 256}, {300, 32}, {400, 32}};
    for (const auto& [level, limit] : levels)
        EXPECT_EQ(CommandStreamParser::DumpLimitForLevel(level), limit) << level;

    CommandStreamParser parser;
    const ParserBytes garbage = Counting(300);
    parser.Append(garbage.data(), garbage.size());
    const std::wstring state = L"State: 1 MC: 0 0 CT: 0 L: 0 CN: 0 AN: 0 F: 0 O: 0\n";
    EXPECT_EQ(parser.DumpState(CommandStreamParser::DumpLimitForLevel(300)), state + HexDump(garbage.data(), 32));
    EXPECT_EQ(parser.DumpState(CommandStreamParser::DumpLimitForLevel(50)), state + HexDump(garbage.data(), 300));
}
