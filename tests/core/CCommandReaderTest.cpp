#include "core/CCommandReader.h"

#include "transport/AsioLibError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <vector>

using namespace rdhelper;
namespace asioerr = rdasiolib::error;

namespace {

using ReaderBytes = std::vector<uint8_t>;

ReaderBytes Counting(size_t n, uint8_t seed = 1)
{
    ReaderBytes bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

ReaderBytes Payload(const CCommand& command) { return ReaderBytes(command.GetData(), command.GetData() + command.GetLength()); }

ReaderBytes FrameV1(const CCommand& command)
{
    ReaderBytes frame;
    command.WriteV1ToBuffer(frame);
    return frame;
}

// A V2 frame written as the carrier writes it, with an optional header extension.
ReaderBytes FrameV2(const CCommand& command, uint32_t number, uint32_t ack, uint32_t extension = 0)
{
    std::stringbuf stream;
    const uint32_t flags =
        (number ? CCommand::FlagNumbered : 0) | CCommand::FlagAckValid | command.MarksToHeaderFlags();
    CCommand::WriteV2Header(stream, command.GetType(), command.GetLength(), number, ack, flags);
    command.WritePayload(stream);
    std::string text = stream.str();
    ReaderBytes frame(text.begin(), text.end());
    if (extension) {
        const uint32_t offset = 24 + extension;
        std::memcpy(frame.data() + 20, &offset, 4);
        frame.insert(frame.begin() + 24, extension, 0xEE);
    }
    return frame;
}

// A raw V2 header with the given length and data offset.
ReaderBytes RawV2(uint32_t length, uint32_t offset, uint16_t type = CMD_DATA)
{
    ReaderBytes header(24, 0);
    header[0] = 0x11;
    header[1] = 0x30;
    std::memcpy(header.data() + 2, &type, 2);
    std::memcpy(header.data() + 4, &length, 4);
    std::memcpy(header.data() + 20, &offset, 4);
    return header;
}

struct Received {
    CCommand command;
    CCommandHeader header;
};

// Feeds `stream` to a reader in pieces of the sizes `cut` gives, keeping what the reader left,
// as a carrier's receive buffer does. Every call that yields nothing must say not_enough_data.
std::vector<Received> Feed(const ReaderBytes& stream, const std::function<size_t()>& cut)
{
    CCommandReader reader;
    std::vector<Received> out;
    ReaderBytes pending;
    size_t position = 0;
    while (position < stream.size()) {
        const size_t n = std::min(cut(), stream.size() - position);
        pending.insert(pending.end(), stream.begin() + position, stream.begin() + position + n);
        position += n;
        for (;;) {
            Received next;
            size_t consumed = 0;
            const auto ec = reader.Read(pending.data(), pending.size(), consumed, next.command, next.header);
            EXPECT_LE(consumed, pending.size());
            pending.erase(pending.begin(), pending.begin() + consumed);
            if (ec) {
                EXPECT_EQ(ec, asioerr::not_enough_data);
                break;
            }
            out.push_back(std::move(next));
        }
    }
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(reader.GetState(), CCommandReader::ReadMagic);
    return out;
}

struct Step {
    boost::system::error_code ec;
    size_t consumed;
};

Step ReadOnce(CCommandReader& reader, const ReaderBytes& bytes, CCommand& command, CCommandHeader& header)
{
    size_t consumed = 0;
    const auto ec = reader.Read(bytes.data(), bytes.size(), consumed, command, header);
    return {ec, consumed};
}

Step ReadOnce(const ReaderBytes& bytes)
{
    CCommandReader reader;
    CCommand command;
    CCommandHeader header;
    return ReadOnce(reader, bytes, command, header);
}

ReaderBytes Cat(ReaderBytes a, const ReaderBytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(CCommandReader, FramesComeBackWholeInAnyCuts)
{
    const ReaderBytes big = Counting(32768);
    const ReaderBytes small = Counting(100, 9);
    std::vector<CCommand> commands;
    commands.emplace_back(CMD_KEEPALIVEBEEP);
    commands.emplace_back(CMD_DATA, small.data(), 1);
    commands.emplace_back(CMD_DATA, small.data(), 100);
    commands.emplace_back(CMD_DATA_ENCRYPTED, small.data(), 100);
    commands.emplace_back(CMD_BUDDY, big.data(), 32768);
    commands.back().SetMarks(CCommand::MarkFirstPiece | CCommand::MarkSwitch);

    ReaderBytes stream;
    std::vector<bool> isV2;
    for (size_t i = 0; i < commands.size(); ++i) {
        stream = Cat(stream, FrameV1(commands[i]));
        isV2.push_back(false);
        stream = Cat(stream, FrameV2(commands[i], static_cast<uint32_t>(i + 1), 77, i % 2 ? 6 : 0));
        isV2.push_back(true);
    }

    std::mt19937 random(11);
    const std::pair<const char*, std::function<size_t()>> cutters[] = {
        {"whole", [] { return size_t{1} << 30; }},
        {"bytes", [] { return size_t{1}; }},
        {"random", [&] { return size_t{1} + random() % 50; }},
        {"random large", [&] { return size_t{1} + random() % 40000; }},
    };
    for (const auto& [name, cut] : cutters) {
        SCOPED_TRACE(name);
        const auto received = Feed(stream, cut);
        ASSERT_EQ(received.size(), 2 * commands.size());
        for (size_t i = 0; i < received.size(); ++i) {
            const CCommand& sent = commands[i / 2];
            const Received& got = received[i];
            EXPECT_EQ(got.command.GetType(), sent.GetType());
            EXPECT_EQ(Payload(got.command), Payload(sent));
            EXPECT_EQ(got.command.GetMarks(), 3) << "the carrier applies the V2 flags";
            EXPECT_EQ(got.header.CommandType, sent.GetType());
            EXPECT_EQ(got.header.Length, sent.GetLength());
            if (isV2[i]) {
                EXPECT_EQ(got.header.MagicCode, CCommand::V2Magic);
                EXPECT_EQ(got.header.CommandNumber, i / 2 + 1);
                EXPECT_EQ(got.header.AckNumber, 77u);
                EXPECT_EQ(got.header.Offset, (i / 2) % 2 ? 30u : 24u);
                CCommand marked = got.command;
                marked.SetMarksFromHeaderFlags(got.header.Flags);
                EXPECT_EQ(marked.GetMarks(), sent.GetMarks());
            } else {
                EXPECT_EQ(got.header.MagicCode, CCommand::V1Magic);
                EXPECT_EQ(got.header.CommandNumber, 0u);
                EXPECT_EQ(got.header.AckNumber, 0u);
                EXPECT_EQ(got.header.Flags, 0u);
                EXPECT_EQ(got.header.Offset, 0u);
            }
        }
    }
}

TEST(CCommandReader, OneCommandServesFrameAfterFrame)
{
    struct Tag : CCommandAttachment {
        std::shared_ptr<CCommandAttachment> Clone() const override { return std::make_shared<Tag>(); }
    };
    // Shorter frames after a long one reuse its storage; a longer one after them must not.
    const std::pair<uint16_t, ReaderBytes> frames[] = {
        {CMD_DATA, Counting(4000)},          {CMD_BUDDY, Counting(100, 3)}, {CMD_PING, {}},
        {CMD_DATA_ENCRYPTED, Counting(50, 5)}, {CMD_DATA, Counting(32768, 2)}, {CMD_DATA, Counting(33, 4)},
    };
    ReaderBytes stream;
    for (const auto& [type, payload] : frames)
        stream = Cat(stream, FrameV2(CCommand(type, payload.data(), static_cast<uint32_t>(payload.size())), 1, 0));

    CCommandReader reader;
    CCommand command;
    CCommandHeader header;
    size_t position = 0;
    for (const auto& [type, payload] : frames) {
        command.SetSendClass(5);
        command.SetMarks(4);
        command.SetAttachment(std::make_shared<Tag>());
        size_t consumed = 0;
        ASSERT_FALSE(reader.Read(stream.data() + position, stream.size() - position, consumed, command, header));
        position += consumed;
        EXPECT_EQ(command.GetType(), type);
        EXPECT_EQ(Payload(command), payload) << type;
        EXPECT_EQ(command.GetData() == nullptr, payload.empty());
        EXPECT_EQ(command.GetSendClass(), 136u);
        EXPECT_EQ(command.GetMarks(), 3);
        EXPECT_EQ(command.GetAttachment(), nullptr);
    }
    EXPECT_EQ(position, stream.size());
}

TEST(CCommandReader, StepsTakeNoBytesUntilTheyCanComplete)
{
    const ReaderBytes payload = Counting(10);
    const ReaderBytes frame = FrameV2(CCommand(CMD_DATA, payload.data(), 10), 1, 0);
    CCommandReader reader;
    CCommand command(CMD_PING);
    CCommandHeader header;
    header.AckNumber = 99;
    // Magic taken, header not yet there.
    Step step = ReadOnce(reader, ReaderBytes(frame.begin(), frame.begin() + 23), command, header);
    EXPECT_EQ(step.ec, asioerr::not_enough_data);
    EXPECT_EQ(step.consumed, 2u);
    EXPECT_EQ(reader.GetState(), CCommandReader::ReadV2Header);
    // Header taken, payload short by one: the output arguments stay untouched.
    step = ReadOnce(reader, ReaderBytes(frame.begin() + 2, frame.end() - 1), command, header);
    EXPECT_EQ(step.ec, asioerr::not_enough_data);
    EXPECT_EQ(step.consumed, 22u);
    EXPECT_EQ(command.GetType(), CMD_PING);
    EXPECT_EQ(header.AckNumber, 99u);
    step = ReadOnce(reader, ReaderBytes(frame.begin() + 24, frame.end()), command, header);
    EXPECT_FALSE(step.ec);
    EXPECT_EQ(step.consumed, 10u);
    EXPECT_EQ(command.GetType(), CMD_DATA);
    EXPECT_EQ(header.AckNumber, 0u);
}

TEST(CCommandReader, TwoFramesInOneBufferNeedTwoCalls)
{
    const ReaderBytes stream = Cat(FrameV1(CCommand(CMD_PING)), FrameV2(CCommand(CMD_PINGOK), 5, 4));
    CCommandReader reader;
    CCommand command;
    CCommandHeader header;
    Step step = ReadOnce(reader, stream, command, header);
    EXPECT_FALSE(step.ec);
    EXPECT_EQ(step.consumed, 5u);
    EXPECT_EQ(command.GetType(), CMD_PING);
    step = ReadOnce(reader, ReaderBytes(stream.begin() + 5, stream.end()), command, header);
    EXPECT_FALSE(step.ec);
    EXPECT_EQ(step.consumed, 24u);
    EXPECT_EQ(command.GetType(), CMD_PINGOK);
    EXPECT_EQ(ReadOnce(reader, {}, command, header).ec, asioerr::not_enough_data);
}

TEST(CCommandReader, HeaderLimits)
{
    const ReaderBytes extension(16360, 0xAB);
    const ReaderBytes payload = Counting(3);
    ReaderBytes scrambled = payload;
    CCommand(CMD_DATA, payload.data(), 3).WritePayload(scrambled.data());
    const ReaderBytes v1Max = Cat({0x17, 0x24, 90, 0x00, 0x80}, ReaderBytes(32768));
    const ReaderBytes v1Over = {0x17, 0x24, 90, 0x01, 0x80};

    struct Case {
        const char* name;
        ReaderBytes bytes;
        boost::system::error_code ec;
        size_t consumed;
    };
    const Case cases[] = {
        {"zero magic", {0x00, 0x00, 0x17, 0x24}, asioerr::wrong_magic_code, 2},
        {"swapped magic", {0x24, 0x17}, asioerr::wrong_magic_code, 2},
        {"v1 length 32768", v1Max, {}, v1Max.size()},
        {"v1 length 32769", v1Over, asioerr::length_too_long, 5},
        {"v2 offset 23", RawV2(0, 23), asioerr::offset_too_short, 24},
        {"v2 offset 0", RawV2(0, 0), asioerr::offset_too_short, 24},
        {"v2 offset 16385", RawV2(0, 16385), asioerr::offset_too_long, 24},
        {"v2 offset before length", RawV2(40000, 16385), asioerr::offset_too_long, 24},
        {"v2 short offset first", RawV2(40000, 23), asioerr::offset_too_short, 24},
        {"v2 length 32769", RawV2(32769, 24), asioerr::length_too_long, 24},
        {"v2 length 32768", Cat(RawV2(32768, 24), ReaderBytes(32768)), {}, 24 + 32768},
        {"v2 offset 16384", Cat(Cat(RawV2(3, 16384), extension), scrambled), {}, 16384 + 3},
        {"v2 offset 16384 short", Cat(RawV2(3, 16384), ReaderBytes(16359)), asioerr::not_enough_data, 24},
        {"v2 empty", RawV2(0, 24), {}, 24},
    };
    for (const Case& c : cases) {
        const Step step = ReadOnce(c.bytes);
        EXPECT_EQ(step.ec, c.ec) << c.name << ": " << step.ec.message();
        EXPECT_EQ(step.consumed, c.consumed) << c.name;
    }

    CCommandReader reader;
    CCommand command;
    CCommandHeader header;
    EXPECT_FALSE(ReadOnce(reader, Cat(Cat(RawV2(3, 16384), extension), scrambled), command, header).ec);
    EXPECT_EQ(Payload(command), payload) << "the extension is skipped unread";
    EXPECT_EQ(header.Offset, 16384u);
}

TEST(CCommandReader, V1TypeByteIsUnsigned)
{
    CCommandReader reader;
    CCommand command;
    CCommandHeader header;
    const Step step = ReadOnce(reader, {0x17, 0x24, 200, 0, 0}, command, header);
    EXPECT_FALSE(step.ec);
    EXPECT_EQ(command.GetType(), 200);
    EXPECT_EQ(header.CommandType, 200);
}

TEST(CCommandReader, ResetForgetsAHalfReadCommand)
{
    CCommandReader reader;
    CCommand command;
    CCommandHeader header;
    EXPECT_EQ(ReadOnce(reader, {0x17, 0x24, 90, 10, 0, 1, 2}, command, header).ec, asioerr::not_enough_data);
    EXPECT_EQ(reader.GetState(), CCommandReader::ReadPayload);
    reader.Reset();
    EXPECT_EQ(reader.GetState(), CCommandReader::ReadMagic);
    EXPECT_EQ(reader.GetHeader().Length, 0u);
    const Step step = ReadOnce(reader, FrameV1(CCommand(CMD_OK)), command, header);
    EXPECT_FALSE(step.ec);
    EXPECT_EQ(command.GetType(), CMD_OK);
}
