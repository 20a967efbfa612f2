// The UDP flush command from both ends. A received one (first byte even: the rest is its payload)
// goes through the check and the reader: the reader fails exactly when the check does, or after
// the check with the one text for numbers left without a command, and it never reads outside
// the payload (the command holds exactly its bytes). Built ones (first byte odd: the rest gives
// packet sizes, two bytes each) must read back to the same numbers and frames, split within the
// limit, never empty, the last-chunk byte on the last command only.
#include "../support/QuietLogging.h"
#include "../support/ReceivedUdpCommand.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/CException.h"
#include "transport/UdpFlushSendBuffer.h"
#include "transport/UdpSendCache.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void ReadReceived(const uint8_t* data, size_t size)
{
    const rdhelper::CCommand command(rdhelper::CMD_UDP_FLUSHSENDBUFFER, data, static_cast<uint32_t>(size));
    bool valid = true;
    try {
        rdasiolib::CheckValidFlushSendBufferCmd(command);
    } catch (const rdhelper::CException&) {
        valid = false;
    }
    try {
        rdasiolib::ReadFlushSendBufferCmd(command, [](uint32_t, const rdhelper::CCommand& flushed) {
            if (flushed.GetLength() > rdhelper::CCommand::MaxPayloadLength)
                std::abort();
        });
        if (!valid)
            std::abort();
    } catch (const rdhelper::CException& e) {
        const bool leftOver = std::strcmp(e.what(), "ProcessCmdUdpFlushSendBuffer: globalIDs.size() != #parsed ccmds") == 0;
        if (valid != leftOver)
            std::abort();
    }
}

void BuildAndReadBack(const uint8_t* data, size_t size)
{
    rdasiolib::UdpSendCache cache(1u << 30);
    std::vector<Bytes> expected;
    uint32_t number = 0xFFFFFFF0u;
    for (size_t at = 0; at + 2 <= size && expected.size() < 64; at += 2) {
        const size_t payloadSize = (size_t(data[at]) | size_t(data[at + 1]) << 8) % 40000;
        const Bytes frame = rdtest::V1Frame(rdhelper::CMD_DATA, Bytes(payloadSize, data[at]));
        const auto packet = rdtest::ReceivedUdpCommand::Make(frame);
        packet->SetPacketNumber({number++, false});
        cache.Add(packet);
        if (frame.size() <= rdasiolib::FlushSendBuffer::kMaxSerializedSize - rdasiolib::FlushSendBuffer::kIdSize)
            expected.push_back(frame);
    }
    const std::vector<rdhelper::CCommand> commands = cache.BuildFlushCommands();
    std::vector<Bytes> read;
    for (size_t i = 0; i < commands.size(); ++i) {
        const rdhelper::CCommand& command = commands[i];
        if (command.GetLength() > rdasiolib::FlushSendBuffer::kHeaderSize + rdasiolib::FlushSendBuffer::kMaxSerializedSize)
            std::abort();
        bool last = false;
        size_t inThis = 0;
        rdasiolib::ReadFlushSendBufferCmd(
            command,
            [&](uint32_t, const rdhelper::CCommand& flushed) {
                Bytes frame;
                flushed.WriteV1ToBuffer(frame);
                read.push_back(frame);
                ++inThis;
            },
            &last);
        if (inThis == 0 || last != (i + 1 == commands.size()))
            std::abort();
    }
    if (read != expected)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] % 2 == 0)
        ReadReceived(data + 1, size - 1);
    else
        BuildAndReadBack(data + 1, size - 1);
    return 0;
}
