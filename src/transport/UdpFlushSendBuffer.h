// The command that carries a UDP carrier's unacknowledged packets over the carrier that takes
// over: a 12-byte header (header size, bytes after it, packet count, last-chunk byte), the packet
// numbers, then the packets' version 1 frames. Writer, checker and reader; the reader never
// reads outside the payload.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace rdhelper {
class CCommand;
} // namespace rdhelper

namespace rdasiolib {

struct FlushSendBuffer {
    static constexpr uint16_t kHeaderSize = 12;
    // The packet numbers and frames of one flush command together.
    static constexpr uint32_t kMaxSerializedSize = 32756;
    static constexpr uint32_t kIdSize = 4;
};

// One flush command of the frames with their packet numbers (as many of each).
rdhelper::CCommand MakeFlushSendBufferCmd(const std::vector<uint32_t>& ids, const std::vector<uint8_t>& frames,
                                          bool lastChunk);

// Throws rdhelper::CException for a malformed flush command: a payload too short for its header,
// its packet numbers or its serialized part.
void CheckValidFlushSendBufferCmd(const rdhelper::CCommand& command);

// Checks the command, then hands each parsed frame with its packet number to `each`, in order,
// until no further command can be parsed or every number is used. Throws rdhelper::CException
// when numbers are left without a command; the frames handed on before stay handed on.
// `lastChunk` tells whether the sender marked this as its last flush command.
void ReadFlushSendBufferCmd(const rdhelper::CCommand& command,
                            const std::function<void(uint32_t id, const rdhelper::CCommand& flushed)>& each,
                            bool* lastChunk = nullptr);

} // namespace rdasiolib
