// Arbitrary bytes for the stream command readers, plain and compressed, in cuts of every size:
// - plain: the commands are those that parsing the bytes one record after another gives, up to a
//   record beyond the limits;
// - plain and inflating, with small limits: the buffer never holds more than the partial command
//   allows, and no command exceeds the limits;
// - the input cut into parameters of commands, deflated by a sender and read back through an
//   inflating reader: the same commands come out.
// Commands are compared without the marker parameter, which the reader sets itself.
#include "core/BCommand.h"
#include "core/BCommandStreamReader.h"
#include "core/CCmdDataStream.h"
#include "core/CCommand.h"
#include "core/CLogging.h"
#include "core/CStreamData.h"
#include "../support/QuietLogging.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using rdhelper::BCommand;
using rdhelper::BCommandStreamReader;
using rdhelper::CStreamData;

namespace {

constexpr uint32_t SmallParam = 64;
constexpr uint32_t SmallCommand = 160;
constexpr uint32_t BufferLimit = 1u << 20;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// Cut sizes come from a small generator seeded by the input's first bytes.
struct Cutter {
    uint32_t state;
    uint32_t Next(uint32_t bound)
    {
        state = state * 1103515245u + 12345u;
        return 1 + (state >> 8) % bound;
    }
};

std::vector<uint8_t> Canonical(BCommand command)
{
    command.SetEmptyParam(BCommand::ParamStreamMarker);
    const auto bytes = command.Serialize();
    return {bytes.begin(), bytes.end()};
}

// Every parameter of a command as written (type, count, then each entry's id, 32-bit length and
// bytes) within the bound: one pass, where asking the command for each of the 256 ids took half
// the target's time.
void CheckParamLengths(const std::vector<uint8_t>& bytes, uint32_t maxParam)
{
    size_t pos = BCommand::HeaderSize;
    for (uint32_t i = 0; i < bytes.at(1); ++i) {
        Check(bytes.size() - pos >= BCommand::EntryHeaderSize);
        const uint32_t length = uint32_t(bytes[pos + 1]) | uint32_t(bytes[pos + 2]) << 8
                              | uint32_t(bytes[pos + 3]) << 16 | uint32_t(bytes[pos + 4]) << 24;
        // The stream marker that Canonical adds is empty.
        Check(length <= maxParam);
        pos += BCommand::EntryHeaderSize;
        Check(bytes.size() - pos >= length);
        pos += length;
    }
    Check(pos == bytes.size());
}

struct Reader {
    Reader(uint32_t mode, uint32_t maxParam, uint32_t maxCommand)
        : stream(std::make_shared<CStreamData>(mode, 2, BufferLimit)), reader(stream, maxParam, maxCommand)
    {
    }
    std::shared_ptr<CStreamData> stream;
    BCommandStreamReader reader;
};

// Feeds the bytes in cuts, draining after each, and returns the commands. In place: appending and
// reading in one call, then reading into the same object, as the legacy accumulator does.
std::vector<std::vector<uint8_t>> ReadInCuts(Reader& r, const uint8_t* data, size_t size, Cutter cutter,
                                              uint32_t maxParam, uint32_t maxCommand, uint8_t control,
                                              bool inPlace = false)
{
    std::vector<std::vector<uint8_t>> commands;
    const auto take = [&](const BCommand& command) {
        Check(command.GetSerializedSize64() <= uint64_t(maxCommand) + BCommand::EntryHeaderSize + 2);
        commands.push_back(Canonical(command));
        CheckParamLengths(commands.back(), std::max<uint32_t>(maxParam, 2));
    };
    BCommand reused;
    for (size_t at = 0; at < size;) {
        const uint32_t piece = std::min<uint32_t>(cutter.Next(64), uint32_t(size - at));
        if (inPlace) {
            bool drained = false;
            uint64_t partial = 0;
            bool more = r.reader.AppendAndGetNext(data + at, piece, reused, &drained, &partial);
            for (; more; more = !drained && r.reader.GetNextCommand(reused, &drained, &partial))
                take(reused);
            Check(partial == r.reader.PartialCommandBytes());
        } else {
            r.reader.Append(data + at, piece);
            while (auto command = r.reader.GetNextCommand())
                take(*command);
        }
        at += piece;
        // Drained: at most an unfinished parameter's bytes wait.
        Check(r.stream->GetLength() < std::max<uint32_t>(maxParam, BCommand::EntryHeaderSize));
        const uint32_t action = cutter.Next(64);
        if ((control & 2) && action == 1)
            r.reader.Reset();
        else if ((control & 2) && action == 2)
            r.reader.Clear();
        else if (action <= 8)
            r.reader.AddFlags(uint16_t(action));
    }
    return commands;
}

// What parsing the bytes one record after another gives, up to the first incomplete record, and
// whether that record announces more than the limits (where the reader resets and goes on).
struct Sequence {
    std::vector<std::vector<uint8_t>> commands;
    bool oversized = false;
};

Sequence ParseInSequence(const uint8_t* data, size_t size, uint32_t maxParam, uint32_t maxCommand)
{
    Sequence sequence;
    size_t at = 0;
    for (;;) {
        BCommand command;
        const int32_t used = size > at ? command.TryDeserialize(data + at, int32_t(size - at)) : 0;
        if (used <= 0)
            break;
        sequence.commands.push_back(Canonical(command));
        at += size_t(used);
    }
    if (size - at < BCommand::HeaderSize)
        return sequence;
    const uint32_t count = data[at + 1];
    uint64_t commandSize = BCommand::HeaderSize;
    size_t pos = at + BCommand::HeaderSize;
    for (uint32_t i = 0; i < count && size - pos >= BCommand::EntryHeaderSize; ++i) {
        uint32_t n = 0;
        std::memcpy(&n, data + pos + 1, 4);
        commandSize += BCommand::EntryHeaderSize + uint64_t(n);
        if (n > maxParam || commandSize > maxCommand) {
            sequence.oversized = true;
            break;
        }
        if (n > size - pos - BCommand::EntryHeaderSize)
            break;
        pos += BCommand::EntryHeaderSize + n;
    }
    return sequence;
}

// Commands whose parameters are pieces of the input, as a sender would write them.
std::vector<BCommand> CommandsFrom(const uint8_t* data, size_t size, Cutter& cutter)
{
    std::vector<BCommand> commands;
    size_t at = 0;
    while (at < size && commands.size() < 64) {
        BCommand command(data[at++]);
        const uint32_t params = cutter.Next(6) - 1;
        for (uint32_t p = 0; p < params && at < size; ++p) {
            const uint32_t length = std::min<uint32_t>(cutter.Next(300) - 1, uint32_t(size - at));
            const uint8_t id = data[at];
            command.SetParam(id, data + at, int32_t(length));
            at += std::max<uint32_t>(length, 1);
        }
        commands.push_back(command);
    }
    return commands;
}

void CompressedRoundTrip(const uint8_t* data, size_t size, Cutter cutter, uint32_t selector)
{
    const std::vector<BCommand> commands = CommandsFrom(data, size, cutter);
    CStreamData sender(CStreamData::ModeDeflate, selector);
    std::vector<uint8_t> wire;
    for (const BCommand& command : commands) {
        Check(command.SerializeToStreamData(sender));
        const size_t had = wire.size();
        wire.resize(had + sender.GetLength());
        Check(sender.Read(wire.data() + had, sender.GetLength()));
    }
    Reader r(CStreamData::ModeInflate, BufferLimit, BufferLimit);
    const auto got = ReadInCuts(r, wire.data(), wire.size(), cutter, BufferLimit, BufferLimit, 0);
    Check(got.size() == commands.size());
    for (size_t i = 0; i < got.size(); ++i)
        Check(got[i] == Canonical(commands[i]));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdtest::KeepLogLevelFromFirstInput(1000);
    if (size < 3 || size > BufferLimit / 2)
        return 0;
    const uint8_t control = data[0];
    const Cutter cutter{uint32_t(data[1]) << 8 | data[2]};
    data += 3;
    size -= 3;

    {
        Reader r(CStreamData::ModePlain, BufferLimit, BufferLimit);
        const auto got = ReadInCuts(r, data, size, cutter, BufferLimit, BufferLimit, 0);
        const Sequence expected = ParseInSequence(data, size, BufferLimit, BufferLimit);
        if (expected.oversized)
            Check(got.size() >= expected.commands.size() &&
                  std::equal(expected.commands.begin(), expected.commands.end(), got.begin()));
        else
            Check(got == expected.commands);
    }
    {
        const uint32_t mode = (control & 1) ? CStreamData::ModeInflate : CStreamData::ModePlain;
        Reader r(mode, SmallParam, SmallCommand);
        const auto got = ReadInCuts(r, data, size, cutter, SmallParam, SmallCommand, control);
        Reader inPlace(mode, SmallParam, SmallCommand);
        Check(ReadInCuts(inPlace, data, size, cutter, SmallParam, SmallCommand, control, true) == got);
        Check(inPlace.stream->GetLength() == r.stream->GetLength());
    }
    CompressedRoundTrip(data, size, cutter, control >> 4);

    if (size >= 1) {
        const rdhelper::CCommand command(rdhelper::CMD_DATA_STREAM, data, uint32_t(size));
        try {
            const rdhelper::CCmdDataStream view(command);
            Check(size >= 17 && view.GetHeader() == command.GetData() + 5);
        } catch (const rdhelper::CCmdDataStreamException&) {
            Check(size < 17);
        }
    }
    return 0;
}
