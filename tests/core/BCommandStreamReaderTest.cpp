#include "core/BCommandStreamReader.h"

#include "core/BCommand.h"
#include "core/CCmdDataStream.h"
#include "core/CCommand.h"
#include "core/CStreamData.h"
#include "core/LogRepeatLimiter.h"
#include "support/CommandRecord.h"
#include "support/HexBytes.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdhelper::BCommandStreamReader;
using rdhelper::CStreamData;
using rdtest::CommandRecord;
using Records = std::vector<CommandRecord>;

constexpr int Marker = BCommand::ParamStreamMarker;

// A reader over a fresh stream buffer, fed hex and drained into comparable records.
struct Reader {
    explicit Reader(uint32_t mode = CStreamData::ModePlain,
                    uint32_t maxParam = BCommandStreamReader::DefaultMaxParamLength,
                    uint32_t maxCommand = BCommandStreamReader::DefaultMaxCommandSize, uint32_t bufferLimit = 1u << 20)
        : stream(std::make_shared<CStreamData>(mode, 2, bufferLimit)), reader(stream, maxParam, maxCommand)
    {
    }

    bool Feed(const std::string& hex) { return FeedBytes(rdtest::FromHex(hex)); }
    bool FeedBytes(const std::string& bytes) { return reader.Append(bytes.data(), uint32_t(bytes.size())); }
    Records Drain()
    {
        Records out;
        while (auto command = reader.GetNextCommand())
            out.push_back(rdtest::Describe(*command));
        return out;
    }
    Records FeedAndDrain(const std::string& hex)
    {
        Feed(hex);
        return Drain();
    }

    std::shared_ptr<CStreamData> stream;
    BCommandStreamReader reader;
};

// Serialised commands as raw bytes.
std::string Wire(const std::vector<BCommand>& commands)
{
    std::string bytes;
    for (const BCommand& command : commands) {
        const auto tuple = command.Serialize();
        bytes.append(reinterpret_cast<const char*>(tuple.data.get()), tuple.length);
    }
    return bytes;
}

std::vector<BCommand> SampleCommands()
{
    BCommand first(20);
    first.SetParamU32(1, 0x11223344);
    first.SetEmptyParam(2);
    first.SetParamByteString(200, std::string(300, 'x'));
    BCommand second(7);
    BCommand third(9);
    third.SetParamU8(5, 0xAB);
    return {first, second, third};
}

Records Described(const std::vector<BCommand>& commands)
{
    Records out;
    for (const BCommand& command : commands)
        out.push_back(rdtest::Describe(command));
    return out;
}

// Where the stream runs dry depends on the cuts; the markers have tests of their own.
Records WithoutMarkers(Records records)
{
    for (CommandRecord& record : records)
        record.params.erase(Marker);
    return records;
}

TEST(BCommandStreamReader, MarkerOnAFreshReaderIsTheStartMarkAndTheEndMarkWhenAsked)
{
    Reader plain;
    EXPECT_EQ(plain.FeedAndDrain("07 00"), (Records{{7, {{Marker, "01 00"}}}}));

    Reader ended;
    ended.reader.AddFlags(BCommandStreamReader::FlagEndMark);
    EXPECT_EQ(ended.FeedAndDrain("07 00"), (Records{{7, {{Marker, "03 00"}}}}));
}

TEST(BCommandStreamReader, ParametersComeOutWithTheirBytesAndAnEmptyOneStaysPresent)
{
    Reader reader;
    EXPECT_EQ(reader.FeedAndDrain("09 03  01 02 00 00 00 aa bb  05 00 00 00 00  ff 01 00 00 00 cc"),
              (Records{{9, {{1, "aa bb"}, {5, ""}, {255, "cc"}, {Marker, "01 00"}}}}));
    EXPECT_TRUE(reader.stream->IsEmpty());
}

// Every cut of the bytes into two appends, and one byte per append, give the same commands.
TEST(BCommandStreamReader, CommandsSurviveAnyCutBetweenAppends)
{
    const std::vector<BCommand> commands = SampleCommands();
    const std::string wire = Wire(commands);
    const Records expected = Described(commands);

    for (size_t cut = 0; cut <= wire.size(); ++cut) {
        Reader reader;
        reader.FeedBytes(wire.substr(0, cut));
        Records got = reader.Drain();
        reader.FeedBytes(wire.substr(cut));
        const Records rest = reader.Drain();
        got.insert(got.end(), rest.begin(), rest.end());
        ASSERT_EQ(WithoutMarkers(got), expected) << "cut at " << cut;
    }

    Reader bytewise;
    Records got;
    for (size_t i = 0; i < wire.size(); ++i) {
        bytewise.FeedBytes(wire.substr(i, 1));
        const Records now = bytewise.Drain();
        // A command appears exactly with its last byte.
        const size_t endOfFirst = commands[0].GetSerializedSize() - 1;
        if (i < endOfFirst) {
            ASSERT_TRUE(now.empty()) << i;
        }
        got.insert(got.end(), now.begin(), now.end());
    }
    EXPECT_EQ(WithoutMarkers(got), expected);
}

// Drains as the legacy accumulator does: one call that appends and reads, then reads into the same
// object; each call reports the partial command it leaves.
Records AppendAndDrain(Reader& r, const std::string& bytes, BCommand& command)
{
    Records out;
    bool drained = false;
    uint64_t partial = ~0ull;
    bool more = r.reader.AppendAndGetNext(bytes.data(), uint32_t(bytes.size()), command, &drained, &partial);
    while (more) {
        EXPECT_EQ(partial, r.reader.PartialCommandBytes());
        out.push_back(rdtest::Describe(command));
        more = !drained && r.reader.GetNextCommand(command, &drained, &partial);
    }
    EXPECT_EQ(partial, r.reader.PartialCommandBytes());
    return out;
}

struct FedRecords {
    Records commands;
    uint32_t buffered = 0;
    size_t logLines = 0;
};

// The chunks through a fresh reader with the end mark asked for, drained after each, one way or
// the other; the log lines only when asked (capturing is slow).
FedRecords FeedChunks(const std::vector<std::string>& chunks, bool inPlace, bool countLog)
{
    std::optional<rdtest::LogCapture> log;
    if (countLog)
        log.emplace();
    Reader r(CStreamData::ModePlain, 16);
    r.reader.AddFlags(BCommandStreamReader::FlagEndMark);
    BCommand reused;
    FedRecords out;
    for (const std::string& chunk : chunks) {
        Records now;
        if (inPlace) {
            now = AppendAndDrain(r, chunk, reused);
        } else {
            r.FeedBytes(chunk);
            now = r.Drain();
        }
        out.commands.insert(out.commands.end(), now.begin(), now.end());
    }
    out.buffered = r.stream->GetLength();
    out.logLines = log ? log->Lines().size() : 0;
    return out;
}

// Reading a chunk in place while nothing is buffered, and building in the caller's object, give
// what appending and then draining gives: commands, markers, the partial command, a violation.
TEST(BCommandStreamReader, AppendAndGetNextGivesWhatAppendThenDrainGives)
{
    const std::string wire = Wire(SampleCommands());
    const std::string oversized = rdtest::FromHex("07 01 05 11 00 00 00 aa bb");
    const std::string after = rdtest::FromHex("09 00");
    std::vector<std::vector<std::string>> feeds;
    for (size_t cut = 0; cut <= wire.size(); ++cut)
        feeds.push_back({wire.substr(0, cut), wire.substr(cut), wire});
    // A violation drops the rest of its chunk; the next chunk starts afresh.
    feeds.push_back({wire + oversized + wire, after});
    feeds.push_back({wire.substr(0, 5), wire.substr(5) + oversized, after + wire});

    for (size_t i = 0; i < feeds.size(); ++i) {
        const bool violation = i > wire.size();
        const FedRecords expected = FeedChunks(feeds[i], false, violation);
        const FedRecords got = FeedChunks(feeds[i], true, violation);
        if (violation) {
            EXPECT_GT(expected.logLines, 0u);
        }
        ASSERT_EQ(got.commands, expected.commands) << "feed " << i;
        EXPECT_EQ(got.buffered, expected.buffered) << "feed " << i;
        EXPECT_EQ(got.logLines, expected.logLines) << "feed " << i;
    }
}

TEST(BCommandStreamReader, AParameterHeaderYieldsNothingUntilItsFifthByte)
{
    Reader reader;
    EXPECT_EQ(reader.FeedAndDrain("07 01 03 00 00"), Records{});
    EXPECT_EQ(reader.FeedAndDrain("00"), Records{});
    EXPECT_EQ(reader.FeedAndDrain("00"), (Records{{7, {{3, ""}, {Marker, "01 00"}}}}));
}

TEST(BCommandStreamReader, OnlyTheCommandThatDrainsTheStreamGetsTheEndMark)
{
    Reader reader;
    reader.reader.AddFlags(BCommandStreamReader::FlagEndMark);
    EXPECT_EQ(reader.FeedAndDrain("07 00 08 00"), (Records{{7, {{Marker, "01 00"}}}, {8, {{Marker, "03 00"}}}}));
}

// The start mark lasts until the stream first runs dry, and comes back for the batch after a drain
// at which the owner had asked for it.
TEST(BCommandStreamReader, StartMarkFollowsTheDrainsAndTheOwnersRequests)
{
    Reader reader;
    EXPECT_EQ(reader.FeedAndDrain("07 00"), (Records{{7, {{Marker, "01 00"}}}}));
    EXPECT_EQ(reader.FeedAndDrain("07 00 08 00"), (Records{{7, {}}, {8, {}}}));

    reader.reader.AddFlags(BCommandStreamReader::FlagStartMark);
    EXPECT_EQ(reader.FeedAndDrain("09 00"), (Records{{9, {}}}));
    EXPECT_EQ(reader.reader.GetFlags(), 0);
    EXPECT_EQ(reader.FeedAndDrain("0a 00 0b 00"), (Records{{10, {{Marker, "01 00"}}}, {11, {{Marker, "01 00"}}}}));
    EXPECT_EQ(reader.FeedAndDrain("0c 00"), (Records{{12, {}}}));

    reader.reader.AddFlags(BCommandStreamReader::FlagEndMark);
    EXPECT_EQ(reader.FeedAndDrain("0d 00"), (Records{{13, {{Marker, "02 00"}}}}));
}

TEST(BCommandStreamReader, ResetAndClearDropThePartialCommandAndRestoreTheStartMark)
{
    for (const bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "Reset" : "Clear");
        Reader reader;
        reader.reader.AddFlags(BCommandStreamReader::FlagEndMark);
        EXPECT_EQ(reader.FeedAndDrain("07 00"), (Records{{7, {{Marker, "03 00"}}}}));
        EXPECT_EQ(reader.FeedAndDrain("08 01 05 04 00 00 00 aa"), Records{});
        reset ? reader.reader.Reset() : reader.reader.Clear();
        EXPECT_TRUE(reader.stream->IsEmpty());
        EXPECT_EQ(reader.reader.GetFlags(), BCommandStreamReader::FlagEndMark);
        EXPECT_EQ(reader.FeedAndDrain("09 00"), (Records{{9, {{Marker, "03 00"}}}}));
    }
}

// A compressed stream: the sender deflates into its buffer with a flush per command, the packets
// are cut anywhere, and Reset starts a new stream on both sides.
TEST(BCommandStreamReader, ReadsACompressedStreamAndStartsAgainAfterReset)
{
    const std::vector<BCommand> commands = SampleCommands();
    CStreamData sender(CStreamData::ModeDeflate, 2);
    for (const BCommand& command : commands)
        ASSERT_TRUE(command.SerializeToStreamData(sender));
    std::string packets(sender.GetLength(), '\0');
    ASSERT_TRUE(sender.Read(packets.data(), uint32_t(packets.size())));

    Reader reader(CStreamData::ModeInflate);
    Records got;
    for (size_t at = 0; at < packets.size(); at += 7) {
        ASSERT_TRUE(reader.FeedBytes(packets.substr(at, 7)));
        const Records now = reader.Drain();
        got.insert(got.end(), now.begin(), now.end());
    }
    EXPECT_EQ(WithoutMarkers(got), Described(commands));

    sender.ResetCompression();
    ASSERT_TRUE(BCommand(42).SerializeToStreamData(sender));
    std::string restart(sender.GetLength(), '\0');
    ASSERT_TRUE(sender.Read(restart.data(), uint32_t(restart.size())));
    reader.reader.Reset();
    ASSERT_TRUE(reader.FeedBytes(restart));
    EXPECT_EQ(reader.Drain(), (Records{{42, {{Marker, "01 00"}}}}));
}

// A length larger than will ever arrive must not leave the reader waiting with a growing buffer:
// the stream is reset at once, logged, and the next bytes start a new command.
TEST(BCommandStreamReader, AnOversizedParameterOrCommandResetsTheStreamAndIsLogged)
{
    struct Case {
        const char* name;
        std::string hex;
    };
    const Case cases[] = {
        {"parameter over the limit", "07 01 05 11 00 00 00 aa bb"},
        {"announced length near 4 GiB", "07 01 05 ff ff ff ff aa bb"},
        {"command over the limit in sum", "07 03 01 0c 00 00 00 000102030405060708090a0b 02 0c 00 00 00 ee"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rdtest::LogCapture log;
        Reader reader(CStreamData::ModePlain, 16, 32);
        reader.reader.AddFlags(BCommandStreamReader::FlagEndMark);
        EXPECT_EQ(reader.FeedAndDrain("08 00"), (Records{{8, {{Marker, "03 00"}}}}));
        EXPECT_EQ(reader.FeedAndDrain(c.hex), Records{});
        EXPECT_TRUE(reader.stream->IsEmpty());
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "BCommandStreamReader::GetNextCommand(): parameter"), 1);
        EXPECT_EQ(reader.FeedAndDrain("09 01 05 10 00 00 00 000102030405060708090a0b0c0d0e0f"),
                  (Records{{9, {{5, "000102030405060708090a0b0c0d0e0f"}, {Marker, "03 00"}}}}));
    }
}

// A sender flushes after every command, so even its smallest commands cost more compressed bytes
// than they are commands. Empty commands deflated without those flushes come hundreds to a byte:
// the stream is reset after as many commands as it had bytes, and gives back the room they took.
TEST(BCommandStreamReader, ACompressedStreamYieldsNoMoreCommandsThanItHasBytes)
{
    constexpr size_t kCommands = 40000;
    const auto deflated = [](bool flushEach) {
        CStreamData sender(CStreamData::ModeDeflate, 2, 1u << 30);
        const uint8_t emptyCommand[BCommand::HeaderSize] = {};
        for (size_t i = 0; i < kCommands; ++i)
            EXPECT_TRUE(sender.Append(emptyCommand, sizeof emptyCommand, flushEach));
        EXPECT_TRUE(sender.Flush());
        std::string bytes(sender.GetLength(), '\0');
        EXPECT_TRUE(sender.Read(bytes.data(), uint32_t(bytes.size())));
        return bytes;
    };

    Reader flushed(CStreamData::ModeInflate);
    ASSERT_TRUE(flushed.FeedBytes(deflated(true)));
    EXPECT_EQ(flushed.Drain().size(), kCommands);

    rdtest::LogCapture log;
    const std::string bomb = deflated(false);
    ASSERT_LT(bomb.size(), kCommands / 100);
    Reader reader(CStreamData::ModeInflate);
    ASSERT_TRUE(reader.FeedBytes(bomb));
    EXPECT_EQ(reader.Drain().size(), bomb.size());
    EXPECT_TRUE(reader.stream->IsEmpty());
    EXPECT_EQ(reader.stream->GetCapacity(), CStreamData::InitialCapacity);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "than the bytes appended allow, stream reset"), 1);

    CStreamData sender(CStreamData::ModeDeflate, 2);
    ASSERT_TRUE(BCommand(42).SerializeToStreamData(sender));
    std::string fresh(sender.GetLength(), '\0');
    ASSERT_TRUE(sender.Read(fresh.data(), uint32_t(fresh.size())));
    ASSERT_TRUE(reader.FeedBytes(fresh));
    EXPECT_EQ(reader.Drain(), (Records{{42, {{Marker, "01 00"}}}}));
}

// `drained` says whether anything is left buffered once a command is out, so that an owner knows
// when asking again would give nothing.
TEST(BCommandStreamReader, GetNextCommandSaysWhenTheBufferRanDry)
{
    Reader reader;
    const auto next = [&] {
        bool drained = false;
        const std::shared_ptr<BCommand> command = reader.reader.GetNextCommand(&drained);
        return std::pair(command ? WithoutMarkers({rdtest::Describe(*command)}) : Records{}, drained);
    };
    reader.Feed("07 00 08 01 03 01 00 00 00 aa 09");
    EXPECT_EQ(next(), std::pair(Records{{7, {}}}, false));
    EXPECT_EQ(next(), std::pair(Records{{8, {{3, "aa"}}}}, false));
    EXPECT_EQ(next(), std::pair(Records{}, false)); // the 09 of the next command is held
    reader.Feed("00");
    EXPECT_EQ(next(), std::pair(Records{{9, {}}}, true));
    EXPECT_EQ(next(), std::pair(Records{}, true));
}

TEST(BCommandStreamReader, RefusedBytesResetTheStreamAndAreLogged)
{
    {
        SCOPED_TRACE("damaged compressed data");
        rdtest::LogCapture log;
        Reader reader(CStreamData::ModeInflate);
        EXPECT_FALSE(reader.Feed("78 9c ff ff ff ff ff ff"));
        EXPECT_EQ(reader.stream->GetError(), CStreamData::ErrorNone);
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "BCommandStreamReader::Append(): the stream buffer refused 8"),
                  1);

        CStreamData sender(CStreamData::ModeDeflate, 2);
        ASSERT_TRUE(BCommand(7).SerializeToStreamData(sender));
        std::string packet(sender.GetLength(), '\0');
        ASSERT_TRUE(sender.Read(packet.data(), uint32_t(packet.size())));
        EXPECT_TRUE(reader.FeedBytes(packet));
        EXPECT_EQ(reader.Drain(), (Records{{7, {{Marker, "01 00"}}}}));
    }
    {
        SCOPED_TRACE("more than the buffer may hold");
        rdtest::LogCapture log;
        Reader reader(CStreamData::ModePlain, 1u << 20, 1u << 20, 64);
        EXPECT_TRUE(reader.Feed("07 01 05 50 00 00 00"));
        EXPECT_FALSE(reader.FeedBytes(std::string(80, 'a')));
        EXPECT_TRUE(reader.stream->IsEmpty());
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "the stream buffer refused 80 bytes (error -100)"), 1);
        EXPECT_EQ(reader.FeedAndDrain("07 00"), (Records{{7, {{Marker, "01 00"}}}}));
    }
    {
        SCOPED_TRACE("a partner that makes every packet a violation");
        rdtest::LogCapture log;
        Reader reader(CStreamData::ModePlain, 16, 1u << 20);
        for (int i = 0; i < 50; ++i) {
            reader.Feed("07 01 05 50 00 00 00");
            reader.Drain();
        }
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "announces 80 bytes"),
                  int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
    }
}

// A compressed stream that the sender finished: what it carried comes out; bytes appended behind
// its end are refused like damaged ones, and a new stream starts afresh.
TEST(BCommandStreamReader, AFinishedCompressedStreamKeepsItsCommands)
{
    rdtest::LogCapture log;
    const std::string plain = Wire(SampleCommands());
    std::string finished(compressBound(uLong(plain.size())), '\0');
    uLongf length = uLongf(finished.size());
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(finished.data()), &length,
                       reinterpret_cast<const Bytef*>(plain.data()), uLong(plain.size())),
              Z_OK);
    finished.resize(length);

    Reader reader(CStreamData::ModeInflate);
    EXPECT_TRUE(reader.FeedBytes(finished));
    EXPECT_EQ(WithoutMarkers(reader.Drain()), Described(SampleCommands()));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "refused"), 0);

    EXPECT_FALSE(reader.FeedBytes(finished));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "BCommandStreamReader::Append(): the stream buffer refused"), 1);
    EXPECT_EQ(reader.Drain(), Records{});
    EXPECT_TRUE(reader.FeedBytes(finished));
    EXPECT_EQ(WithoutMarkers(reader.Drain()), Described(SampleCommands()));
}

// Bytes appended on one thread while another reads come out whole and in order.
TEST(BCommandStreamReader, AppendOnOneThreadWhileAnotherReads)
{
    constexpr int Count = 2000;
    std::string wire;
    for (int i = 0; i < Count; ++i) {
        BCommand command{uint8_t(i)};
        command.SetParamU32(1, uint32_t(i));
        wire += Wire({command});
    }
    Reader reader;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (size_t at = 0; at < wire.size(); at += 13)
            reader.FeedBytes(wire.substr(at, 13));
        done = true;
    });
    int next = 0;
    bool ordered = true;
    for (;;) {
        const bool finished = done;
        while (auto command = reader.reader.GetNextCommand()) {
            ordered = ordered && command->GetParamU32(1).value == uint32_t(next);
            ++next;
        }
        if (finished)
            break;
        std::this_thread::yield();
    }
    producer.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(next, Count);
}

TEST(CCmdDataStream, NeedsSeventeenBytesAndPointsAtTheHeaderBehindTheFirstFive)
{
    const std::vector<uint8_t> bytes(17, 0);
    const rdhelper::CCommand shortCommand(rdhelper::CMD_DATA_STREAM, bytes.data(), 16);
    try {
        rdhelper::CCmdDataStream view(shortCommand);
        ADD_FAILURE() << "no exception";
    } catch (const rdhelper::CCmdDataStreamException& e) {
        EXPECT_STREQ(e.what(), "CCmdDataStream::ValidityCheck(): not enough data: 16");
        EXPECT_EQ(e.Kind(), rdhelper::CException::KindGeneral);
    }
    EXPECT_THROW(rdhelper::CCmdDataStream{rdhelper::CCommand(rdhelper::CMD_DATA_STREAM)},
                 rdhelper::CCmdDataStreamException);

    const rdhelper::CCommand command(rdhelper::CMD_DATA_STREAM, bytes.data(), 17);
    const rdhelper::CCmdDataStream view(command);
    EXPECT_EQ(view.GetData(), command.GetData());
    EXPECT_EQ(view.GetLength(), 17u);
    EXPECT_EQ(view.GetHeader(), command.GetData() + 5);
}

} // namespace
