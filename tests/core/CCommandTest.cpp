#include "core/BitScramble.h"
#include "core/CCommand.h"
#include "core/CException.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <sstream>
#include <vector>

using namespace rdhelper;

namespace {

using CommandBytes = std::vector<uint8_t>;

struct Tag : CCommandAttachment {
    explicit Tag(int v) : value(v) {}
    std::shared_ptr<CCommandAttachment> Clone() const override { return std::make_shared<Tag>(value); }
    int value;
};

CommandBytes CommandPayload(const CCommand& command) { return CommandBytes(command.GetData(), command.GetData() + command.GetLength()); }

CommandBytes CountingBytes(size_t n)
{
    CommandBytes bytes(n);
    std::iota(bytes.begin(), bytes.end(), uint8_t{1});
    return bytes;
}

CommandBytes Written(const std::stringbuf& stream)
{
    const std::string text = stream.str();
    return CommandBytes(text.begin(), text.end());
}

// A sink that takes at most `room` bytes.
class TightBuffer : public std::streambuf {
public:
    explicit TightBuffer(size_t room) : m_bytes(room) { setp(m_bytes.data(), m_bytes.data() + room); }

private:
    std::vector<char> m_bytes;
};

} // namespace

TEST(CCommand, ConstructionCopyAndMove)
{
    const CommandBytes bytes = CountingBytes(10);
    CCommand command(CMD_DATA, bytes.data(), 10);
    EXPECT_EQ(command.GetType(), CMD_DATA);
    EXPECT_EQ(CommandPayload(command), bytes);
    EXPECT_EQ(command.GetSendClass(), 136u);
    EXPECT_EQ(command.GetMarks(), 3);
    EXPECT_FALSE(command.GetAttachment());

    command.SetMarks(CCommand::MarkFirstPiece);
    command.SetSendClass(128);
    command.SetAttachment(std::make_shared<Tag>(7));
    CCommand copy(command);
    EXPECT_EQ(copy.GetMarks(), 1);
    EXPECT_EQ(copy.GetSendClass(), 128u);
    EXPECT_EQ(CommandPayload(copy), bytes);
    EXPECT_NE(copy.GetData(), command.GetData());
    ASSERT_TRUE(copy.GetAttachment());
    EXPECT_NE(copy.GetAttachment(), command.GetAttachment());
    EXPECT_EQ(static_cast<Tag&>(*copy.GetAttachment()).value, 7);

    copy.Assign(CMD_PING, bytes.data(), 3);
    EXPECT_EQ(copy.GetType(), CMD_PING);
    EXPECT_EQ(copy.GetLength(), 3u);
    EXPECT_EQ(copy.GetMarks(), 3);
    EXPECT_EQ(copy.GetSendClass(), 136u);
    EXPECT_FALSE(copy.GetAttachment());

    CCommand moved(std::move(command));
    EXPECT_EQ(moved.GetType(), CMD_DATA);
    EXPECT_EQ(moved.GetMarks(), 1);
    EXPECT_EQ(moved.GetSendClass(), 128u);
    EXPECT_TRUE(moved.GetAttachment());
    EXPECT_EQ(CommandPayload(moved), bytes);
    EXPECT_EQ(command.GetType(), 0);
    EXPECT_EQ(command.GetLength(), 0u);
    EXPECT_EQ(command.GetData(), nullptr);
    EXPECT_EQ(command.GetSendClass(), 136u);
    EXPECT_EQ(command.GetMarks(), 3);
    EXPECT_FALSE(command.GetAttachment());

    copy = moved;
    EXPECT_EQ(CommandPayload(copy), bytes);
    copy = copy;
    EXPECT_EQ(CommandPayload(copy), bytes);
    CCommand other(CMD_ACK);
    other.Swap(copy);
    EXPECT_EQ(other.GetType(), CMD_DATA);
    EXPECT_EQ(copy.GetType(), CMD_ACK);
    EXPECT_EQ(copy.GetLength(), 0u);
    other = std::move(moved);
    EXPECT_EQ(CommandPayload(other), bytes);
    EXPECT_EQ(moved.GetLength(), 0u);
}

TEST(CCommand, AllocateDataKeepsTheLengthForZero)
{
    CCommand command(CMD_DATA);
    EXPECT_EQ(command.AllocateData(0), 0u);
    EXPECT_EQ(command.GetData(), nullptr);
    EXPECT_EQ(command.AllocateData(16), 16u);
    ASSERT_NE(command.GetData(), nullptr);
    EXPECT_EQ(command.AllocateData(0), 16u);
    EXPECT_NE(command.GetData(), nullptr);
}

TEST(CCommand, MarksAndHeaderFlags)
{
    CCommand command;
    EXPECT_EQ(command.MarksToHeaderFlags(), 8u | 16u);
    const std::pair<uint8_t, uint32_t> marksToFlags[] = {{0, 0}, {1, 8}, {2, 16}, {3, 24}, {4, 4}, {7, 28}, {0xF8, 0}};
    for (const auto& [marks, flags] : marksToFlags) {
        command.SetMarks(marks);
        EXPECT_EQ(command.MarksToHeaderFlags(), flags) << int(marks);
    }
    // Received flags replace marks bits 0 to 2 and keep the others.
    const std::tuple<uint8_t, uint32_t, uint8_t> received[] = {
        {3, 2 | 8, 1}, {3, 2 | 16, 2}, {0, 2 | 8 | 16, 3}, {3, 2 | 4, 4}, {0xFF, 0, 0xF8}, {0x80, 0xFFFFFFE3, 0x80},
    };
    for (const auto& [before, flags, after] : received) {
        command.SetMarks(before);
        command.SetMarksFromHeaderFlags(flags);
        EXPECT_EQ(command.GetMarks(), after) << flags;
    }
    command.SetMarks(4);
    EXPECT_TRUE(command.IsSwitchMarked());
    command.SetMarks(3);
    EXPECT_FALSE(command.IsSwitchMarked());
}

TEST(CCommand, SendClassCompressionBit)
{
    EXPECT_TRUE(IsCompressedSendClass(136));
    EXPECT_TRUE(IsCompressedSendClass(8));
    EXPECT_FALSE(IsCompressedSendClass(128));
    EXPECT_FALSE(IsCompressedSendClass(0));
}

TEST(BitScramble, RotatesTheBitStringAndBack)
{
    // Pinned: the rotation is part of the wire format.
    CommandBytes bytes{0x80, 0x01};
    BitScramble(bytes.data(), 2);
    EXPECT_EQ(bytes, (CommandBytes{0x30, 0x00}));
    BitDescramble(bytes.data(), 2);
    EXPECT_EQ(bytes, (CommandBytes{0x80, 0x01}));
    CommandBytes one{0xA1};
    BitScramble(one.data(), 1);
    EXPECT_EQ(one, CommandBytes{0x34});

    std::mt19937 random(5);
    for (uint32_t length : {1u, 2u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 24u, 4095u, 4096u, 4097u, 32768u}) {
        CommandBytes original(length);
        for (auto& b : original)
            b = static_cast<uint8_t>(random());
        CommandBytes inPlace = original;
        BitScramble(inPlace.data(), length);
        CommandBytes copied(length);
        BitScrambleCopy(original.data(), copied.data(), length);
        EXPECT_EQ(copied, inPlace) << length;
        CommandBytes back(length);
        BitDescrambleCopy(copied.data(), back.data(), length);
        EXPECT_EQ(back, original) << length;
        BitDescramble(inPlace.data(), length);
        EXPECT_EQ(inPlace, original) << length;
    }
}

TEST(BitScramble, CopiesAgreeWithTheInPlaceRotationAtAnyAlignment)
{
    // The copying rotations run in vectors, with steps at both ends and an aligned bulk for long
    // payloads, or in 64-bit words where the processor has no vectors; the in-place ones go byte
    // by byte. Every kernel the processor has is checked, the word kernels on every machine.
    std::vector<uint32_t> lengths;
    for (uint32_t length = 1; length <= 100; ++length)
        lengths.push_back(length);
    for (uint32_t length : {127u, 128u, 129u, 500u, 511u, 512u, 513u, 519u, 545u, 1000u, 4101u, 32768u})
        lengths.push_back(length);
    // A payload placed at `at` in a buffer that is `fill` everywhere else, with room behind it.
    constexpr size_t Behind = 40;
    const auto place = [](const CommandBytes& payload, size_t at, uint8_t fill) {
        CommandBytes buffer(at + payload.size() + Behind, fill);
        std::copy(payload.begin(), payload.end(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
        return buffer;
    };
    std::mt19937 random(3);
    const ScrambleKernel previous = CurrentScrambleKernel();
    for (ScrambleKernel kernel : {ScrambleKernel::Avx512, ScrambleKernel::Avx2, ScrambleKernel::Words}) {
        if (!UseScrambleKernel(kernel))
            continue;
        for (uint32_t length : lengths) {
            for (size_t offset : {0, 1, 7, 8, 13, 24, 31, 40, 63}) {
                SCOPED_TRACE(testing::Message() << "kernel " << static_cast<int>(kernel) << " length " << length
                                                << " offset " << offset);
                // Each source ends where its allocation ends: a read past it trips AddressSanitizer.
                CommandBytes clear(length);
                for (auto& b : clear)
                    b = static_cast<uint8_t>(random());
                CommandBytes source(offset, 0);
                source.insert(source.end(), clear.begin(), clear.end());
                CommandBytes scrambled = clear;
                BitScramble(scrambled.data(), length);

                const size_t at = 8 + (offset * 5 + 3) % 32;
                CommandBytes wire(at + length + Behind, 0xC5);
                BitScrambleCopy(source.data() + offset, wire.data() + at, length);
                EXPECT_EQ(wire, place(scrambled, at, 0xC5));

                CommandBytes received(offset, 0);
                received.insert(received.end(), scrambled.begin(), scrambled.end());
                CommandBytes back(at + length + Behind, 0x3A);
                BitDescrambleCopy(received.data() + offset, back.data() + at, length);
                EXPECT_EQ(back, place(clear, at, 0x3A));
            }
        }
    }
    UseScrambleKernel(previous);
}

TEST(BitScramble, NullBufferIsLeftAloneAndReported)
{
    rdtest::LogCapture log(400);
    BitScramble(nullptr, 5);
    BitDescramble(nullptr, 0);
    EXPECT_EQ(log.Text().find("BitDescramble"), std::string::npos);
    BitDescramble(nullptr, 5);
    EXPECT_NE(log.Text().find("rdhelper::BitDescramble(): sData passed to be descrambled is NULL!"), std::string::npos);
}

TEST(CCommand, EmptyCommandFrames)
{
    CCommand command(CMD_KEEPALIVEBEEP);
    std::stringbuf v1;
    command.WriteV1(v1);
    EXPECT_EQ(Written(v1), (CommandBytes{0x17, 0x24, 27, 0, 0}));
    EXPECT_EQ(command.GetV1FrameSize(), 5u);

    std::stringbuf v2;
    CCommand::WriteV2Header(v2, 0x1234, 0, 0x01020304, 0xA0B0C0D0, 2 | 8 | 16);
    command.WritePayload(v2);
    EXPECT_EQ(Written(v2), (CommandBytes{0x11, 0x30, 0x34, 0x12, 0, 0, 0, 0, 4, 3, 2, 1, 0xD0, 0xC0, 0xB0, 0xA0, 26, 0, 0, 0,
                                  24, 0, 0, 0}));
}

TEST(CCommand, PayloadTravelsScrambledOrByteForByte)
{
    const CommandBytes bytes = CountingBytes(9000); // more than two chunks of the stream writer
    for (uint16_t type : {uint16_t{CMD_DATA}, uint16_t{CMD_DATA_ENCRYPTED}}) {
        const CCommand command(type, bytes.data(), static_cast<uint32_t>(bytes.size()));
        CommandBytes expected = bytes;
        if (CCommand::IsScrambledType(type))
            BitScramble(expected.data(), static_cast<uint32_t>(expected.size()));

        std::stringbuf stream;
        command.WriteV1(stream);
        CommandBytes header{0x17, 0x24, static_cast<uint8_t>(type), 0x28, 0x23};
        CommandBytes frame = Written(stream);
        EXPECT_EQ(CommandBytes(frame.begin(), frame.begin() + 5), header);
        EXPECT_EQ(CommandBytes(frame.begin() + 5, frame.end()), expected) << type;

        CommandBytes buffer{0xEE};
        command.WriteV1ToBuffer(buffer);
        EXPECT_EQ(CommandBytes(buffer.begin() + 1, buffer.end()), frame);
        EXPECT_EQ(CommandPayload(command), bytes) << "the command itself stays clear";
    }
}

TEST(CCommand, WritersRefuseWhatTheFrameCannotCarry)
{
    std::stringbuf stream;
    EXPECT_NO_THROW(CCommand::WriteV1Header(stream, 127, 32768));
    EXPECT_NO_THROW(CCommand::WriteV2Header(stream, 65535, 32768, 0, 0, 2));
    EXPECT_THROW(CCommand::WriteV1Header(stream, 128, 0), CException);
    EXPECT_THROW(CCommand::WriteV1Header(stream, 10, 32769), CException);
    EXPECT_THROW(CCommand::WriteV2Header(stream, 10, 32769, 0, 0, 2), CException);
    EXPECT_EQ(stream.str().size(), 5u + 24u) << "a refused header writes nothing";

    const CommandBytes big(32769);
    const CCommand tooLong(CMD_DATA, big.data(), 32769);
    EXPECT_THROW(tooLong.WriteV1(stream), CException);
    CommandBytes buffer;
    EXPECT_THROW(tooLong.WriteV1ToBuffer(buffer), CException);
    EXPECT_TRUE(buffer.empty());
    EXPECT_THROW(CCommand(200).WriteV1ToBuffer(buffer), CException);

    TightBuffer tight(10);
    const CommandBytes bytes = CountingBytes(20);
    EXPECT_THROW(CCommand(CMD_DATA, bytes.data(), 20).WriteV1(tight), CException);
}
