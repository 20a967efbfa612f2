// The local IPC frame in which the product's processes exchange BCommands over loopback TCP: an
// 8-byte little-endian header (header size, frame version, body length) and the serialised
// command. BuildIpcFrame writes one; IpcFrameReader takes frames out of a receive stream as
// their bytes arrive, in any split.
#pragma once

#include "core/ByteArrayTuple.h"

#include <cstdint>
#include <limits>
#include <memory>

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
// The same in two steps, for a writer that places frames in its own memory: the frame's length,
// with BuildIpcFrame's checks, and then exactly that many bytes written to `out`.
uint32_t IpcFrameLength(const BCommand& command);
void WriteIpcFrame(const BCommand& command, uint32_t frameLength, uint8_t* out);

// The received bytes not yet taken as frames, for a connection that reads and takes them on one
// strand: the reads of a plain CStreamData without its lock.
class IpcReceiveBuffer {
public:
    static constexpr uint32_t kInitialCapacity = 32768;
    // A peer may send faster than its commands are taken, but not without end.
    static constexpr uint32_t kMaxLength = 256u << 20;

    // False, with nothing stored, when the bytes would make more than kMaxLength.
    bool Append(const void* data, uint32_t count);
    // Read and Peek copy exactly count bytes or nothing; Skip removes count (> 0) bytes or none.
    bool Read(void* destination, uint32_t count);
    bool Peek(void* destination, uint32_t count) const;
    bool Skip(uint32_t count);
    uint32_t GetLength() const { return m_length; }
    // While no bytes are held, gives back an array grown past kInitialCapacity.
    void ReleaseSpareRoom();

private:
    std::unique_ptr<uint8_t[]> m_buffer;
    uint32_t m_capacity = 0;
    uint32_t m_readOffset = 0;
    uint32_t m_length = 0;
};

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
    // `maxFrameLength` is invalid, known as such from its header alone. The command's parameters
    // share one array, the frame's body.
    Result Next(CStreamData& stream, BCommand& command, uint32_t peerProcessId,
                uint32_t maxFrameLength = std::numeric_limits<uint32_t>::max());
    Result Next(IpcReceiveBuffer& stream, BCommand& command, uint32_t peerProcessId,
                uint32_t maxFrameLength = std::numeric_limits<uint32_t>::max());

    const IpcFrameHeader& GetLastHeader() const { return m_LastHeader; }

private:
    enum class State { HeaderSize, Header, Body, Invalid };

    template <class Stream>
    Result NextFrom(Stream& stream, BCommand& command, uint32_t peerProcessId, uint32_t maxFrameLength);
    template <class Stream>
    bool TakeHeaderSize(Stream& stream, uint32_t peerProcessId, uint32_t maxFrameLength);
    template <class Stream>
    bool TakeHeader(Stream& stream, uint32_t peerProcessId, uint32_t maxFrameLength);
    void RefuseLength(uint64_t length, uint32_t maxFrameLength, uint32_t peerProcessId);
    template <class Stream>
    void LogWrongData(Stream& stream, uint32_t peerProcessId) const;

    State m_State = State::HeaderSize;
    IpcFrameHeader m_LastHeader;
    uint16_t m_AnnouncedHeaderSize = kIpcFrameHeaderSize;
};

} // namespace rdhelper
