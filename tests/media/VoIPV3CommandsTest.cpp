/*
 * Checks both directions of the V3 voice commands: the builders that fill in a command's
 * parameters, and the reader that turns a received command into a kind, a counter and a list of
 * frame spans. A frame arrives either alone in its own parameter or with others in a block, and
 * the spans are offsets into the payload, not copies. Much of the weight lies on malformed blocks,
 * which must be refused whole without a read beyond the parameter.
 */
#include "media/voip/VoIPV3Commands.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace rdmultimedia;
using rdhelper::BCommand;
using Kind = V3Command::Kind;

// A parameter whose array is exactly its bytes, so that a read past its end meets the sanitizer.
rdhelper::ByteArrayTuple Exact(const std::vector<uint8_t>& bytes)
{
    // For an empty vector this is an array of no elements: the pointer is not null, but reading
    // even one byte through it is out of bounds.
    rdhelper::ByteArrayTuple tuple(uint32_t(bytes.size()), std::shared_ptr<uint8_t[]>(new uint8_t[bytes.size()]));
    if (!bytes.empty())
        std::memcpy(tuple.data.get(), bytes.data(), bytes.size());
    return tuple;
}

// Sets no single-frame parameter, since that one would take precedence and the block would not be
// read.
BCommand DataWithBlock(uint32_t counter, const std::vector<uint8_t>& block)
{
    BCommand command(VoIPV3::kDataCommand, BCommand::ClassSession);
    command.SetParamU32(VoIPV3::kParamCounter, counter);
    command.SetParamBuffer(VoIPV3::kParamFrameBlock, Exact(block));
    return command;
}

// (number, bytes) of each frame read.
using Frames = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;

// Copies the bytes behind each span, so that whole frames can be compared with the expected ones.
Frames FramesOf(const V3Command& read)
{
    Frames frames;
    for (const V3FrameSpan& span : read.frames) {
        // Added in 64 bits, because the sum of two large 32-bit values could wrap round and look
        // as if it fitted.
        EXPECT_LE(uint64_t(span.offset) + span.length, read.payload.length);
        frames.push_back({span.number, std::vector<uint8_t>(read.payload.begin() + span.offset,
                                                            read.payload.begin() + span.offset + span.length)});
    }
    return frames;
}

TEST(VoIPV3CommandsTest, BuildsTheFourCommands)
{
    const uint8_t frame[] = {1, 2, 3};
    const BCommand data = MakeV3DataCommand(7, frame, 3, 0x1234);
    EXPECT_EQ(data.GetType(), 85);
    EXPECT_EQ(data.GetParamU8(BCommand::ParamCommandClass).value, 4);
    EXPECT_EQ(data.GetParamU32(0).value, 7u);
    EXPECT_EQ(data.GetParamU32(BCommand::ParamStreamId).value, 0x1234u);
    // The frame's bytes are the caller's, not a copy.
    EXPECT_EQ(data.GetParam(1).length, 3u);
    // The length decides, not the pointer: `frame` is valid here, yet a length of 0 leaves the
    // parameter out.
    EXPECT_FALSE(MakeV3DataCommand(8, frame, 0, 1).HasParam(1));

    const BCommand reset = MakeV3ResetBufferCommand(10);
    EXPECT_EQ(reset.GetType(), 86);
    EXPECT_EQ(reset.GetParamU8(BCommand::ParamCommandClass).value, 4);
    EXPECT_EQ(reset.GetParamU32(0).value, 10u);

    BCommand stop = MakeV3StopCommand(10);
    EXPECT_EQ(stop.GetType(), 87);
    EXPECT_FALSE(stop.HasParam(BCommand::ParamCommandClass));
    EXPECT_EQ(stop.GetParamU32(1).value, 10u);
    EXPECT_FALSE(stop.HasParam(0));
    SetV3StreamId(stop, 5);
    // A second call replaces the id instead of adding another, so a stored command can be given a
    // new stream.
    SetV3StreamId(stop, 6);
    EXPECT_EQ(stop.GetParamU32(BCommand::ParamStreamId).value, 6u);

    BCommand init(84);
    init.SetParamU32(1, 6);
    MarkV3InitCommand(init);
    // The width matters as much as the value, as a reader that expects another width would get 0.
    EXPECT_EQ(init.GetParam(244).length, 2u);
    EXPECT_EQ(init.GetParamU16(244).value, 1);
    EXPECT_FALSE(init.HasParam(BCommand::ParamCommandClass));
}

TEST(VoIPV3CommandsTest, ReadsWhatEachCommandSays)
{
    VoIPV3CommandReader reader;
    const uint8_t frame[] = {9, 8};
    BCommand data = MakeV3DataCommand(41, frame, 2, 3);
    data.SetParamInt64(VoIPV3::kParamSenderTime, 123456);
    // Parameter 1 wins over a block.
    data.SetParamBuffer(VoIPV3::kParamFrameBlock, Exact({1, 0, 1, 0, 7}));
    V3Command read = reader.Read(data);
    EXPECT_EQ(read.kind, Kind::Data);
    EXPECT_EQ(read.senderTimeUs, 123456);
    EXPECT_EQ(FramesOf(read), (Frames{{41, {9, 8}}}));

    // Values of the wrong width read as 0.
    BCommand narrow(VoIPV3::kDataCommand);
    // The counter is expected in 32 bits and the sender time in 64, so both are one size too small
    // here. The frame itself is still read and gets the number 0 from the unread counter.
    narrow.SetParamU16(VoIPV3::kParamCounter, 5);
    narrow.SetParamU32(VoIPV3::kParamSenderTime, 5);
    narrow.SetParam(VoIPV3::kParamFrame, frame, 1);
    read = reader.Read(narrow);
    EXPECT_EQ(read.counter, 0u);
    EXPECT_EQ(read.senderTimeUs, 0);
    EXPECT_EQ(FramesOf(read), (Frames{{0, {9}}}));

    // Neither a frame nor a block: no frame, but a data command all the same.
    read = reader.Read(BCommand(VoIPV3::kDataCommand));
    // The kind follows from the command type alone, whatever parameters are there.
    EXPECT_EQ(read.kind, Kind::Data);
    EXPECT_TRUE(read.frames.empty());
    EXPECT_FALSE(read.blockRefused);

    // The builder puts a stop's counter in parameter 1, not 0, so the reader has to choose the
    // parameter by command type.
    EXPECT_EQ(reader.Read(MakeV3StopCommand(17)).counter, 17u);
    EXPECT_EQ(reader.Read(MakeV3StopCommand(17)).kind, Kind::Stop);
    EXPECT_EQ(reader.Read(MakeV3ResetBufferCommand(3)).kind, Kind::ResetBuffer);
    EXPECT_EQ(reader.Read(BCommand(84)).kind, Kind::Init);
    EXPECT_EQ(reader.Read(BCommand(43)).kind, Kind::Other);
}

// A block is a 16-bit frame count, low byte first, then for each frame a 16-bit length and its
// bytes. Frame numbers run on from the command's counter: with counter 100, the three frames of
// the first case are 100, 101 and 102. An empty frame is left out of the list but uses up its
// number, so 102 follows 100 in the second case.
TEST(VoIPV3CommandsTest, ReadsABlockAsFarAsItHoldsWhatItAnnounces)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> block;
        Frames frames;
        bool refused;
    };
    // A refused block yields no frames at all, not even those that were complete: in the case
    // whose count runs past the end, two frames fit and the third is missing. Lengths and counts
    // are unsigned, so 0xFF 0xFF means 65535; read as -1 it could slip past a comparison with the
    // remaining size.
    const Case cases[] = {
        {"three frames", {3, 0, 1, 0, 0xA, 2, 0, 0xB, 0xC, 1, 0, 0xD}, {{100, {0xA}}, {101, {0xB, 0xC}}, {102, {0xD}}}, false},
        {"a frame of length 0 in the middle keeps its number", {3, 0, 1, 0, 0xA, 0, 0, 2, 0, 0xB, 0xC},
         {{100, {0xA}}, {102, {0xB, 0xC}}}, false},
        {"no frames", {0, 0}, {}, false},
        {"bytes after the last frame are not read", {1, 0, 1, 0, 0xA, 0xEE, 0xEE}, {{100, {0xA}}}, false},
        {"one byte: no room for the count", {3}, {}, true},
        {"the count runs past the end", {3, 0, 1, 0, 0xA, 1, 0, 0xB}, {}, true},
        {"a length field cut by the end", {2, 0, 1, 0, 0xA, 1}, {}, true},
        {"a frame runs past the end", {1, 0, 5, 0, 1, 2, 3, 4}, {}, true},
        {"a length that reads negative when signed", {1, 0, 0xFF, 0xFF, 1, 2}, {}, true},
        {"a count that reads negative when signed", {0xFF, 0xFF, 0, 0, 0, 0}, {}, true},
    };
    rdtest::LogCapture log(0);
    // One reader serves all the cases, so the limit on repeated log lines applies to their
    // refusals together.
    VoIPV3CommandReader reader;
    reader.SetLogPrefix(L"Channel 1: ");
    for (const Case& c : cases) {
        const V3Command read = reader.Read(DataWithBlock(100, c.block));
        EXPECT_EQ(FramesOf(read), c.frames) << c.what;
        EXPECT_EQ(read.blockRefused, c.refused) << c.what;
        // The counter comes from its own parameter and stays valid even when the block is refused.
        EXPECT_EQ(read.counter, 100u) << c.what;
    }
    // Announces one frame of 9 bytes and then ends. With the five longer blocks refused above,
    // that makes eight refusals.
    for (int repeat = 0; repeat < 3; ++repeat)
        EXPECT_TRUE(reader.Read(DataWithBlock(100, {1, 0, 9, 0})).blockRefused);
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "Channel 1: Refused a voice frame block of 1 bytes without a frame count"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "Channel 1: Refused a voice frame block of 8 bytes: frame 3 of 3 runs past its end"), 1);
    // The partner repeats them as often as it likes: the limiter lets the first few through.
    EXPECT_EQ(rdtest::CountContaining(lines, "runs past its end"), int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
}

TEST(VoIPV3CommandsTest, ABlockNeverReachesPastItsParameter)
{
    // Every length of a block that announces 2 frames of 3 bytes: whole or refused, never read beyond.
    const std::vector<uint8_t> whole = {2, 0, 3, 0, 1, 2, 3, 3, 0, 4, 5, 6};
    for (size_t length = 0; length <= whole.size(); ++length) {
        const rdhelper::ByteArrayTuple bytes = Exact(std::vector<uint8_t>(whole.begin(), whole.begin() + long(length)));
        // Calls the block parser directly, without a command around it; the last argument is the
        // number of the first frame.
        const V3FrameBlock block = ReadV3FrameBlock(bytes.begin(), bytes.length, 1);
        EXPECT_EQ(block.frames.size(), length == whole.size() ? 2u : 0u) << length;
        for (const V3FrameSpan& frame : block.frames)
            EXPECT_LE(frame.offset + frame.length, bytes.length);
    }
}

} // namespace
