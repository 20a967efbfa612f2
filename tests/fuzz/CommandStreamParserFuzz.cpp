// Arbitrary bytes into the command stream parser, once in one Append and once in pieces whose
// sizes the input's first two bytes choose. Both runs must see the same commands, headers and
// errors; every header must lie within the framing limits; and after Reset a known frame of
// either version must come out whatever state the stream left behind.
#include "transport/CommandStreamParser.h"

#include "transport/AsioLibError.h"
#include "../support/QuietLogging.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using rdhelper::CCommand;
using rdhelper::CCommandHeader;

struct Event {
    int error;
    uint16_t type;
    uint32_t length;
    uint32_t number;
    uint32_t ack;
    uint32_t flags;
    uint32_t offset;
    uint32_t sum;
    bool operator==(const Event&) const = default;
};

void CheckHeader(const CCommand& command, const CCommandHeader& header)
{
    if (command.GetLength() != header.Length || command.GetType() != header.CommandType ||
        header.Length > CCommand::MaxPayloadLength)
        std::abort();
    if (header.MagicCode == CCommand::V1Magic) {
        if (header.CommandType > 255 || header.CommandNumber || header.AckNumber || header.Flags || header.Offset)
            std::abort();
    } else if (header.MagicCode != CCommand::V2Magic || header.Offset < CCommand::V2HeaderSize ||
               header.Offset > CCommand::MaxV2DataOffset) {
        std::abort();
    }
}

// The framing errors of a run that have shown their state dump (bit n for error value n).
using DumpedErrors = uint32_t;

void Drain(rdasiolib::CommandStreamParser& parser, std::vector<Event>& events, DumpedErrors& dumped)
{
    CCommand command;
    CCommandHeader header;
    for (;;) {
        const auto ec = parser.Parse(command, header);
        if (ec == rdasiolib::error::not_enough_data)
            return;
        if (ec) {
            if (ec.category() != rdasiolib::error::GetAsioLibCategory() || ec.value() < 7 || ec.value() > 11)
                std::abort();
            // A framing error takes bytes, so parsing on cannot spin.
            events.push_back({ec.value(), 0, 0, 0, 0, 0, 0, 0});
            // The dump of the state each kind of error leaves, once a run: an input can make an
            // error of almost every byte, and the bytes a later dump would show pass through
            // Parse anyway.
            if (!(dumped & (1u << ec.value()))) {
                dumped |= 1u << ec.value();
                if (parser.DumpState(32).empty())
                    std::abort();
            }
            continue;
        }
        CheckHeader(command, header);
        uint32_t sum = 0;
        for (uint32_t i = 0; i < command.GetLength(); ++i)
            sum = sum * 31 + command.GetData()[i];
        events.push_back({0, header.CommandType, header.Length, header.CommandNumber, header.AckNumber, header.Flags,
                          header.Offset, sum});
    }
}

std::string KnownFrames()
{
    const uint8_t payload[] = {1, 2, 3};
    std::string frames;
    CCommand command(rdhelper::CMD_DATA, payload, 3);
    std::vector<uint8_t> v1;
    command.WriteV1ToBuffer(v1);
    frames.assign(v1.begin(), v1.end());
    std::stringbuf v2;
    CCommand::WriteV2Header(v2, command.GetType(), 3, 1, 0, CCommand::FlagNumbered);
    command.WritePayload(v2);
    return frames + v2.str();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    uint32_t state = data[0] | (data[1] << 8);
    data += 2;
    size -= 2;

    std::vector<Event> whole;
    {
        rdasiolib::CommandStreamParser parser;
        parser.Append(data, size);
        DumpedErrors dumped = 0;
        Drain(parser, whole, dumped);
    }

    std::vector<Event> pieces;
    rdasiolib::CommandStreamParser parser;
    DumpedErrors dumped = 0;
    for (size_t position = 0; position < size;) {
        state = state * 1103515245u + 12345u;
        const size_t n = std::min<size_t>(1 + (state >> 16) % 64, size - position);
        parser.Append(data + position, n);
        position += n;
        Drain(parser, pieces, dumped);
    }
    if (pieces != whole)
        std::abort();

    static const std::string known = KnownFrames();
    parser.Reset();
    parser.Append(reinterpret_cast<const uint8_t*>(known.data()), known.size());
    std::vector<Event> after;
    dumped = 0;
    Drain(parser, after, dumped);
    if (after.size() != 2 || after[0].error || after[1].error || after[0].type != rdhelper::CMD_DATA ||
        after[0].sum != after[1].sum)
        std::abort();
    return 0;
}
