// One outgoing command queued on an own data stream: its serialised bytes without the routing
// parameters, how far it has gone into the stream's buffer, the stream flags and compression level
// it asks for, and the acknowledgement the local processes want once it has gone out.
#pragma once

#include "core/ByteArrayTuple.h"

#include <cstdint>
#include <memory>

namespace rdhelper {
class BCommand;
}

namespace rdnetwork {

struct StreamEntry {
    // Bits of Flags (the command's parameter 244).
    static constexpr uint16_t kFlagRestart = 1;
    static constexpr uint16_t kFlagEndOfStream = 2;
    static constexpr uint16_t kFlagRestartSecond = 4;

    rdhelper::ByteArrayTuple Data;
    uint32_t Length = 0;
    uint32_t Written = 0;
    uint16_t Flags = 0;
    // A compression level for the stream from this command on; 0 keeps the stream's.
    uint32_t Level = 0;
    // Just behind the command's last byte in the stream buffer; -1 while not all of it is there.
    int32_t BufferEnd = -1;
    std::shared_ptr<rdhelper::BCommand> Acknowledgement;
    uint32_t AckProcesses = 0;
    int32_t AckSession = 0;
};

// Strips the routing parameters of `command` (it changes) and serialises it into an entry.
StreamEntry MakeStreamEntry(rdhelper::BCommand& command);

} // namespace rdnetwork
