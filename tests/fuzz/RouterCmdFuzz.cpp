// Arbitrary router-command pieces into one receiver. The input is a list of frames: a control
// byte (bits 0-1 choose how a finished command is taken, 3 = not at all), a 16-bit length and
// that many payload bytes. Whatever arrives, the receiver must stay within its bounds and every
// deserialise must leave nothing finished.
#include "core/CCommand.h"
#include "core/CException.h"
#include "core/CLogging.h"
#include "core/LittleEndian.h"
#include "core/RouterCmd.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdhelper::RouterCmd receiver;
    size_t position = 0;
    while (size - position >= 3) {
        const uint8_t control = data[position];
        const uint32_t length = std::min<size_t>(rdhelper::ReadLittleEndian<uint16_t>(data + position + 1), size - position - 3);
        position += 3;
        const rdhelper::CCommand piece(rdhelper::CMD_ROUTERCMD, data + position, length);
        position += length;

        try {
            receiver.AddCCommand(piece);
        } catch (const rdhelper::CException&) {
        }
        if (receiver.SenderCount() > rdhelper::RouterCmd::kMaxSenders ||
            receiver.BufferedBytes() > rdhelper::RouterCmd::kMaxBufferedBytes)
            std::abort();
        if (!receiver.IsFinished() || (control & 3) == 3)
            continue;

        switch (control & 3) {
        case 0: {
            rdhelper::BCommand command;
            receiver.DeserializeBCmd(command);
            break;
        }
        case 1: {
            rdhelper::CCommand command;
            receiver.DeserializeCCmd(command);
            break;
        }
        default: {
            std::vector<rdhelper::CCommand> commands;
            receiver.DeserializeCCmds(commands);
            break;
        }
        }
        if (receiver.IsFinished())
            std::abort();
    }
    return 0;
}
