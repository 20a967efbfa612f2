// The local IPC frame in which the product's processes exchange BCommands over loopback TCP: an
// 8-byte little-endian header (header size, frame version, body length) and the serialised
// command. BuildIpcFrame writes one; IpcFrameReader takes frames out of a receive stream as
// their bytes arrive, in any split.
#pragma once

#include "core/ByteArrayTuple.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace rdhelper {

class BCommand;
class CStreamData;

struct IpcFrameHeader {
    uint16_t HeaderSize = 8;
    uint16_t FrameVersion = 0;
    uint32_t BodyLength = 0;
};

constexpr uint16_t kIpcFrameHeaderSize = 8;
constexpr uint16_t kIpcFrameVersion = 1;
// A frame that announces a longer body ends the connection instead of making the reader wait for it.
constexpr uint32_t kIpcFrameMaxBodyLength = 64u << 20;
// Any local process may connect, and before it has authenticated it has no business sending more
// than the handshake's frames; the longest, the service's answer with its own challenge, is 58
// bytes. A frame announced longer (header and body) ends such a connection at its header.
constexpr uint32_t kIpcFrameMaxLengthBeforeAuthentication = 128;

// The header and the serialised command in one buffer; throws CException for a command that has
// no wire form or whose body is above kIpcFrameMaxBodyLength (the peer would end the connection).
ByteArrayTuple BuildIpcFrame(const BCommand& command);

class IpcFrameReader {
public:
    enum class Result {
        NeedMore, // no complete frame is buffered; the next call goes on where this one stopped
        Command,  // the command was taken
        Invalid,  // the stream cannot be taken apart; the connection has to end
    };

    // `peerProcessId` names the peer in the log lines. A body that does not parse is logged and
    // skipped; a wrong header size is logged, and the frame is read with the announced size when
    // that is above 8. A frame whose announced header and body together are longer than
    // `maxFrameLength` is invalid, known as such from its header alone.
    Result Next(CStreamData& stream, BCommand& command, uint32_t peerProcessId,
                uint32_t maxFrameLength = std::numeric_limits<uint32_t>::max());

    const IpcFrameHeader& GetLastHeader() const { return m_LastHeader; }

private:
    enum class State { HeaderSize, Header, Body, Invalid };

    bool TakeHeaderSize(CStreamData& stream, uint32_t peerProcessId, uint32_t maxFrameLength);
    bool TakeHeader(CStreamData& stream, uint32_t peerProcessId, uint32_t maxFrameLength);
    void RefuseLength(uint64_t length, uint32_t maxFrameLength, uint32_t peerProcessId);
    void LogWrongData(CStreamData& stream, uint32_t peerProcessId) const;

    State m_State = State::HeaderSize;
    IpcFrameHeader m_LastHeader;
    uint16_t m_AnnouncedHeaderSize = kIpcFrameHeaderSize;
    std::vector<uint8_t> m_Body;
};

} // namespace rdhelper
