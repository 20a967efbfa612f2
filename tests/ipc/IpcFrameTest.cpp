/*
 * Feeds framed bytes to IpcFrameReader and compares the commands that come out with short text
 * entries. ReadAll is the usual path: it runs ReadWith over a plain CStreamData and again over an
 * IpcReceiveBuffer, and ReadWith feeds a chunk, reads until the reader asks for more and stops at
 * the first invalid frame. Expected bytes are written in hex, which pins the little-endian header
 * of size, version and body length. Tests where timing or lifetime matters drive the stream and
 * the reader directly.
 */
#include "ipc/IpcFrame.h"

#include "core/BCommand.h"
#include "core/CStreamData.h"
#include "support/HexBytes.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace rdhelper;
using rdtest::FromHex;

namespace {

void Feed(CStreamData& stream, const std::string& chunk)
{
    stream.Append(chunk.data(), uint32_t(chunk.size()), false);
}

// ASSERT_TRUE needs a void function and on failure leaves just this helper, so a refused append
// marks the test as failed while the caller reads on.
void Feed(IpcReceiveBuffer& stream, const std::string& chunk)
{
    ASSERT_TRUE(stream.Append(chunk.data(), uint32_t(chunk.size())));
}

template <class Stream>
std::vector<std::string> ReadWith(const std::string& bytes, size_t step, uint32_t maxFrameLength)
{
    Stream stream;
    IpcFrameReader reader;
    std::vector<std::string> seen;
    // A step of 0 means one chunk. With no bytes at all the step stays 0, but the loop below then
    // never runs, so it cannot spin.
    if (step == 0)
        step = bytes.size();
    for (size_t offset = 0; offset < bytes.size(); offset += step) {
        Feed(stream, bytes.substr(offset, step));
        // One chunk may complete several frames, so the reader is asked until it needs more;
        // stopping after one command would leave frames of the last chunk unread.
        for (;;) {
            // A fresh command for each read keeps parameters of an earlier frame out of the count
            // below.
            BCommand command;
            const auto result = reader.Next(stream, command, 77, maxFrameLength);
            if (result == IpcFrameReader::Result::NeedMore)
                break;
            if (result == IpcFrameReader::Result::Invalid) {
                seen.push_back("invalid");
                return seen;
            }
            std::string entry = "t";
            entry += std::to_string(command.GetType());
            // Counts ids 1 and 2, the ones these tests set; a parameter with another id would not
            // show.
            entry += " p" + std::to_string(int(command.HasParam(1)) + int(command.HasParam(2)));
            seen.push_back(entry);
        }
    }
    return seen;
}

// Gives CStreamData the default construction that ReadWith needs, fixed to plain mode.
struct PlainStream : CStreamData {
    PlainStream() : CStreamData(ModePlain, 0) {}
};

// What the reader makes of these bytes, fed in chunks of `step` bytes: one entry per command
// ("t<type> p<parameter count>"), and "invalid" once the reader gives up. The connector's own
// receive buffer must read them exactly as a plain stream does.
std::vector<std::string> ReadAll(const std::string& bytes, size_t step = 0,
                                 uint32_t maxFrameLength = std::numeric_limits<uint32_t>::max())
{
    const auto seen = ReadWith<PlainStream>(bytes, step, maxFrameLength);
    EXPECT_EQ(ReadWith<IpcReceiveBuffer>(bytes, step, maxFrameLength), seen) << "through the receive buffer";
    return seen;
}

std::string Frame(const BCommand& command)
{
    // The length is passed along because a frame contains zero bytes, at which a C string would
    // end.
    const ByteArrayTuple frame = BuildIpcFrame(command);
    return std::string(reinterpret_cast<const char*>(frame.data.get()), frame.length);
}

} // namespace

TEST(IpcFrame, EmptyCommandIsEightHeaderBytesAndTwoBodyBytes)
{
    EXPECT_EQ(rdtest::ToHex(Frame(BCommand(0x2a))), "08 00 01 00 02 00 00 00 2a 00");
    // The body is 0b, or 11 bytes: type 07, count 01, id 01, four bytes of length and four of
    // value, lowest byte first.
    BCommand withParam(7);
    withParam.SetParamU32(1, 0x01020304);
    EXPECT_EQ(rdtest::ToHex(Frame(withParam)), "08 00 01 00 0b 00 00 00 07 01 01 04 00 00 00 04 03 02 01");
}

TEST(IpcFrame, CommandsComeOnlyWhenTheirLastByteHasArrived)
{
    BCommand withParams(9);
    withParams.SetParamU32(1, 5);
    withParams.SetParamString(2, L"text");
    const std::string one = Frame(withParams);
    const std::string two = one + Frame(BCommand(3));

    // Byte by byte: nothing before the last byte of each frame.
    CStreamData stream(CStreamData::ModePlain, 0);
    IpcFrameReader reader;
    for (size_t i = 0; i < one.size(); ++i) {
        stream.Append(&one[i], 1, false);
        BCommand command;
        const auto result = reader.Next(stream, command, 1);
        EXPECT_EQ(result, i + 1 == one.size() ? IpcFrameReader::Result::Command : IpcFrameReader::Result::NeedMore)
            << "after byte " << i;
    }

    EXPECT_EQ(ReadAll(two), (std::vector<std::string>{"t9 p2", "t3 p0"})) << "two frames in one chunk";
    EXPECT_EQ(ReadAll(two, 1), (std::vector<std::string>{"t9 p2", "t3 p0"}));
    // Seven bytes are fewer than the eight of a header, so the first read ends inside the header
    // and later cuts fall at shifting places.
    EXPECT_EQ(ReadAll(two, 7), (std::vector<std::string>{"t9 p2", "t3 p0"}));
}

// The length 01 00 00 04 is 0x04000001, one byte above the 64 MiB a body may have. The body 05 01
// 01 announces a parameter with id 1 and ends before its length; the frame's own length still
// tells the reader where the next header starts, so just that command is lost.
TEST(IpcFrame, HeadersTheReaderToleratesAndOnesItRefuses)
{
    const std::string body = "05 00";
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> expected;
    } cases[] = {
        {"version 7 is read like 1", FromHex("08 00 07 00 02 00 00 00" + body), {"t5 p0"}},
        {"header size 12: 4 bytes dropped", FromHex("0c 00 01 00 02 00 00 00 ff ff ff ff" + body), {"t5 p0"}},
        {"empty body: empty command", FromHex("08 00 01 00 00 00 00 00") + Frame(BCommand(6)), {"t0 p0", "t6 p0"}},
        {"header size 0", FromHex("00 00 01 00 02 00 00 00" + body), {"invalid"}},
        {"header size 7", FromHex("07 00 01 00 02 00 00 00" + body), {"invalid"}},
        {"body above the bound", FromHex("08 00 01 00 01 00 00 04"), {"invalid"}},
        {"body not parsing: dropped, stream in step", FromHex("08 00 01 00 03 00 00 00 05 01 01") + Frame(BCommand(6)),
         {"t6 p0"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadAll(c.bytes), c.expected) << c.name;
        EXPECT_EQ(ReadAll(c.bytes, 1), c.expected) << c.name << ", byte by byte";
    }
}

// A peer that has not authenticated is held to short frames: one announced longer is refused at
// its header, before any of its body is waited for.
TEST(IpcFrame, ABoundOnTheFrameLengthRefusesLongerFramesAtTheirHeader)
{
    BCommand sixteen(5);
    sixteen.SetParamU8(1, 7);
    // 8 header bytes, 2 for type and count, 5 for id and length and 1 of value make 16, the bound
    // used below. The cases rest on this sum.
    ASSERT_EQ(Frame(sixteen).size(), 16u);
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> expected;
    } cases[] = {
        {"frames as long as the bound", Frame(sixteen) + Frame(BCommand(6)), {"t5 p1", "t6 p0"}},
        {"one byte longer: the header alone", FromHex("08 00 01 00 09 00 00 00"), {"invalid"}},
        {"a header size above the bound: its field alone", FromHex("11 00"), {"invalid"}},
        {"a wider header within the bound", FromHex("0c 00 01 00 02 00 00 00 ff ff ff ff 05 00"), {"t5 p0"}},
    };
    // With a bound of 16, a body of 9 makes 8 + 9 = 17 and is refused before any body byte. A
    // header size of 0x11 is 17 by itself, so its two bytes are enough. The 12-byte header with 2
    // body bytes makes 14 and passes.
    for (const auto& c : cases) {
        EXPECT_EQ(ReadAll(c.bytes, 0, 16), c.expected) << c.name;
        EXPECT_EQ(ReadAll(c.bytes, 1, 16), c.expected) << c.name << ", byte by byte";
    }
    // The same header, now followed by its 9 body bytes, is read under the default bound, so the
    // refusal above came from the bound and not from the bytes.
    EXPECT_EQ(ReadAll(FromHex("08 00 01 00 09 00 00 00 05 01 01 02 00 00 00 61 62")),
              (std::vector<std::string>{"t5 p1"}))
        << "without the bound";
}

TEST(IpcFrame, WrongDataIsLoggedWithItsDump)
{
    // 77 is the process id ReadWith hands to the reader. ReadAll goes through both streams, so a
    // message can be logged more than once; the checks look for its presence and do not count.
    rdtest::LogCapture log;
    ReadAll(FromHex("0c 00 01 00 02 00 00 00 ff ff ff ff 05 00"));
    ReadAll(FromHex("08 00 01 00 03 00 00 00 05 01 01"));
    ReadAll(FromHex("08 00 01 00 00 00 00 10"));
    const std::string text = log.Text();
    EXPECT_NE(text.find("!!!CTcpProcessConnector::ReadBCommand() Received wrong Data from PID 77, size=12, expected "
                        "8. Dump:"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("0c 00 01 00"), std::string::npos) << "the dump of the buffered bytes";
    EXPECT_NE(text.find("!! CTcpProcessConnector::ReadBCommand() dropped a command from PID 77: its body of 3 bytes"),
              std::string::npos);
    // The length bytes 00 00 00 10 are 0x10000000, which is 268435456.
    EXPECT_NE(text.find("!!!CTcpProcessConnector::ReadBCommand() frame from PID 77 announces 268435456 body bytes"),
              std::string::npos);
}

// Frames longer than the receive buffer's first array among runs of short ones, fed in uneven
// pieces with reads in between, so that the buffer both grows and moves what it holds to its
// front: every command whole and in order, and its parameters intact after reader and buffer are
// gone (they share the frame's body, not the buffer).
TEST(IpcFrame, LongAndShortFramesInUnevenPiecesComeWholeAndOutliveTheBuffer)
{
    std::string bytes;
    std::vector<std::string> values;
    for (int i = 0; i < 1200; ++i) {
        // Long values come at i = 7, 407 and 807, with 100007, 100407 and 100807 bytes; the others
        // are 1 to 4 digits. Length and letter depend on i, so mixed-up frames show.
        std::string value = i % 400 == 7 ? std::string(100000 + i, char('a' + i % 26)) : std::to_string(i);
        BCommand command(uint8_t(i % 200));
        command.SetParamByteString(1, value);
        bytes += Frame(command);
        values.push_back(std::move(value));
    }
    // A long frame takes about a hundred chunks of 1000 bytes, while one such chunk holds dozens
    // of the short frames, which are under 20 bytes.
    for (const size_t step : {1000, 7001, 40000}) {
        SCOPED_TRACE(step);
        std::vector<std::shared_ptr<BCommand>> read;
        {
            IpcReceiveBuffer stream;
            IpcFrameReader reader;
            for (size_t offset = 0; offset < bytes.size(); offset += step) {
                Feed(stream, bytes.substr(offset, step));
                // A new object for each command, since the vector keeps the pointer; reusing one
                // would let the next read overwrite a command already stored.
                for (auto command = std::make_shared<BCommand>();
                     reader.Next(stream, *command, 1) == IpcFrameReader::Result::Command;
                     command = std::make_shared<BCommand>())
                    read.push_back(command);
            }
            EXPECT_EQ(stream.GetLength(), 0u);
        }
        // Stops on a missing command, because the loop below indexes read with the positions of
        // values.
        ASSERT_EQ(read.size(), values.size());
        for (size_t i = 0; i < values.size(); ++i) {
            ASSERT_EQ(read[i]->GetType(), i % 200) << i;
            ASSERT_EQ(read[i]->GetParamByteString(1).value, values[i]) << i;
        }
    }
}
