/*
 * Writes commands as length-prefixed frames and takes them back out of a byte stream. The sending
 * side works out the length first, where the size limit is checked, then writes header and body
 * into memory of exactly that size. The receiving side is a state machine that goes from header
 * size to header to body, returns when bytes are missing and resumes in the same state on the next
 * call. Its steps are templates, so they run alike over both stream types, one of them the receive
 * buffer implemented here.
 */
#include "ipc/IpcFrame.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/CStreamData.h"
#include "core/LittleEndian.h"
#include "core/Logging.h"
#include "core/TextHelpers.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace rdhelper {

namespace {

// A wrong header is shown with at most this many of the bytes behind it: the peer can send one
// such header per few bytes, and a dump of everything buffered for each would turn a small read
// into a flood of log text.
constexpr uint32_t kMaxWrongDataDump = 1024;

} // namespace

uint32_t IpcFrameLength(const BCommand& command)
{
    const uint32_t bodyLength = command.GetWritableSize();
    if (bodyLength > kIpcFrameMaxBodyLength)
        throw CException("BuildIpcFrame: command of " + std::to_string(bodyLength) +
                         " bytes, more than a reader takes");
    // Cannot overflow: the body is at most 64 MiB here.
    return kIpcFrameHeaderSize + bodyLength;
}

// Does no bounds check: `frameLength` has to come from IpcFrameLength for the same, unchanged
// command, and `out` needs room for that many bytes.
void WriteIpcFrame(const BCommand& command, uint32_t frameLength, uint8_t* out)
{
    WriteLittleEndian<uint16_t>(out, kIpcFrameHeaderSize);
    WriteLittleEndian<uint16_t>(out + 2, kIpcFrameVersion);
    // The announced length leaves the header out: a frame of 58 bytes announces 50.
    WriteLittleEndian<uint32_t>(out + 4, frameLength - kIpcFrameHeaderSize);
    command.SerializeInto(out + kIpcFrameHeaderSize);
}

ByteArrayTuple BuildIpcFrame(const BCommand& command)
{
    const uint32_t length = IpcFrameLength(command);
    // The array starts uninitialised, which is enough because header and body together fill it.
    ByteArrayTuple frame(length, std::make_shared_for_overwrite<uint8_t[]>(length));
    WriteIpcFrame(command, length, frame.data.get());
    return frame;
}

bool IpcReceiveBuffer::Append(const void* data, uint32_t count)
{
    if (count == 0)
        return true;
    // Added in 64 bits, since a 32-bit sum could wrap and pass the check.
    if (uint64_t(m_length) + count > kMaxLength)
        return false;
    // With nothing held, writing restarts at the front, so the whole capacity is usable without
    // moving a byte.
    if (m_length == 0)
        m_readOffset = 0;
    // When the tail has no room, the held bytes move to the front if that frees enough; only
    // otherwise does the array grow.
    if (uint64_t(m_readOffset) + m_length + count > m_capacity) {
        if (uint64_t(m_length) + count <= m_capacity) {
            // The old and new place may overlap, which memcpy does not allow.
            std::memmove(m_buffer.get(), m_buffer.get() + m_readOffset, m_length);
        } else {
            // Growing by half beyond the need keeps reallocations rare: 30000 held bytes plus
            // 10000 new ones give a capacity of 60000. The upper clamp still leaves enough room,
            // as the sum was checked against kMaxLength above.
            const auto capacity = static_cast<uint32_t>(std::clamp<uint64_t>(
                (uint64_t(m_length) + count) * 3 / 2, kInitialCapacity, kMaxLength));
            auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
            if (m_length != 0)
                std::memcpy(grown.get(), m_buffer.get() + m_readOffset, m_length);
            // Replaced only after the copy, so an allocation that throws leaves the held bytes as
            // they were.
            m_buffer = std::move(grown);
            m_capacity = capacity;
        }
        m_readOffset = 0;
    }
    std::memcpy(m_buffer.get() + m_readOffset + m_length, data, count);
    m_length += count;
    return true;
}

bool IpcReceiveBuffer::Peek(void* destination, uint32_t count) const
{
    if (count > m_length)
        return false;
    // Before the first Append there is no array, and memcpy must not be given a null pointer even
    // for zero bytes.
    if (count != 0)
        std::memcpy(destination, m_buffer.get() + m_readOffset, count);
    return true;
}

bool IpcReceiveBuffer::Read(void* destination, uint32_t count)
{
    if (!Peek(destination, count))
        return false;
    m_readOffset += count;
    m_length -= count;
    return true;
}

bool IpcReceiveBuffer::Skip(uint32_t count)
{
    if (count == 0 || count > m_length)
        return false;
    m_readOffset += count;
    m_length -= count;
    return true;
}

// Does nothing while bytes are held, so it can be called after any read without losing data.
void IpcReceiveBuffer::ReleaseSpareRoom()
{
    if (m_length != 0 || m_capacity <= kInitialCapacity)
        return;
    m_buffer = std::make_unique_for_overwrite<uint8_t[]>(kInitialCapacity);
    m_capacity = kInitialCapacity;
    m_readOffset = 0;
}

// Loops until it has a command, runs out of bytes or finds the stream invalid. A dropped body does
// not end the call, so one call may pass over several frames, but it hands out at most one
// command. `command` is meaningful only with Result::Command, because a body that fails to parse
// has already overwritten it.
template <class Stream>
IpcFrameReader::Result IpcFrameReader::NextFrom(Stream& stream, BCommand& command, uint32_t peerProcessId,
                                                uint32_t maxFrameLength)
{
    for (;;) {
        switch (m_State) {
        case State::HeaderSize:
            // False has two meanings, which the state tells apart: Invalid when the step refused
            // the stream, unchanged when bytes are missing.
            if (!TakeHeaderSize(stream, peerProcessId, maxFrameLength))
                return m_State == State::Invalid ? Result::Invalid : Result::NeedMore;
            break;
        case State::Header:
            if (!TakeHeader(stream, peerProcessId, maxFrameLength))
                return m_State == State::Invalid ? Result::Invalid : Result::NeedMore;
            break;
        case State::Body: {
            const uint32_t length = m_LastHeader.BodyLength;
            // No body is allocated before all its bytes are there.
            if (stream.GetLength() < length)
                return Result::NeedMore;
            m_State = State::HeaderSize;
            command = BCommand();
            bool parsed = true;
            // A frame with an empty body is not an error: it yields a default-constructed command.
            if (length != 0) {
                // The parameters point into the body instead of each taking a copy of its bytes.
                const ByteArrayTuple body(length, std::make_shared_for_overwrite<uint8_t[]>(length));
                stream.Read(body.data.get(), length);
                const int32_t consumed = command.TryDeserializeShared(body);
                parsed = consumed > 0;
                // Bytes behind the command would stay alive with any parameter kept, unseen by
                // the bounds that count a kept command's size: such a command takes copies.
                if (parsed && uint32_t(consumed) < length) {
                    // If the parse took 90 bytes of a 100-byte body, the first result is discarded
                    // and those 90 are parsed again, this time into copies.
                    command = BCommand();
                    parsed = command.TryDeserialize(body.data.get(), consumed) > 0;
                }
            }
            if (parsed)
                return Result::Command;
            // The frame is consumed either way, so the stream stays in step with the next one.
            RD_LOG(LogLevel::Error,
                   boost::wformat(L"CTcpProcessConnector::ReadBCommand() dropped a command from PID %1%: its body "
                                  L"of %2% bytes does not parse") %
                       peerProcessId % length);
            break;
        }
        // No step leaves this state, so after one refusal every later call gives Invalid without
        // touching the stream.
        case State::Invalid:
            return Result::Invalid;
        }
    }
}

template <class Stream>
bool IpcFrameReader::TakeHeaderSize(Stream& stream, uint32_t peerProcessId, uint32_t maxFrameLength)
{
    // Only peeked at: TakeHeader later reads these two bytes again as part of the whole header.
    uint8_t size[2];
    if (!stream.Peek(size, sizeof size))
        return false;
    m_AnnouncedHeaderSize = ReadLittleEndian<uint16_t>(size);
    if (m_AnnouncedHeaderSize != kIpcFrameHeaderSize)
        LogWrongData(stream, peerProcessId);
    // A shorter header cannot hold the body length: nothing tells where the next frame starts.
    if (m_AnnouncedHeaderSize < kIpcFrameHeaderSize) {
        m_State = State::Invalid;
        return false;
    }
    // Refuses on the first two bytes alone: with a limit of 128, an announced header of 200 never
    // gets to wait for the rest.
    if (m_AnnouncedHeaderSize > maxFrameLength) {
        RefuseLength(m_AnnouncedHeaderSize, maxFrameLength, peerProcessId);
        return false;
    }
    m_State = State::Header;
    return true;
}

template <class Stream>
bool IpcFrameReader::TakeHeader(Stream& stream, uint32_t peerProcessId, uint32_t maxFrameLength)
{
    uint8_t header[kIpcFrameHeaderSize];
    if (m_AnnouncedHeaderSize == kIpcFrameHeaderSize) {
        if (!stream.Read(header, kIpcFrameHeaderSize))
            return false;
    } else {
        // Waits for the whole announced header before reading any of it, because a retry starts
        // from its first byte. With 12 announced, 8 bytes are read and 4 skipped.
        if (stream.GetLength() < m_AnnouncedHeaderSize)
            return false;
        stream.Read(header, kIpcFrameHeaderSize);
        stream.Skip(m_AnnouncedHeaderSize - kIpcFrameHeaderSize);
    }
    m_LastHeader.HeaderSize = ReadLittleEndian<uint16_t>(header);
    m_LastHeader.FrameVersion = ReadLittleEndian<uint16_t>(header + 2);
    m_LastHeader.BodyLength = ReadLittleEndian<uint32_t>(header + 4);
    if (m_LastHeader.BodyLength > kIpcFrameMaxBodyLength) {
        RD_LOG(LogLevel::Critical,
               boost::wformat(L"CTcpProcessConnector::ReadBCommand() frame from PID %1% announces %2% body bytes, "
                              L"more than %3%") %
                   peerProcessId % m_LastHeader.BodyLength % kIpcFrameMaxBodyLength);
        m_State = State::Invalid;
        return false;
    }
    // With a limit of 128 and an 8-byte header, a body of 120 bytes passes and one of 121 is
    // refused, before any of the body is waited for.
    if (const uint64_t length = uint64_t(m_AnnouncedHeaderSize) + m_LastHeader.BodyLength; length > maxFrameLength) {
        RefuseLength(length, maxFrameLength, peerProcessId);
        return false;
    }
    m_State = State::Body;
    return true;
}

// Says "at least" because TakeHeaderSize calls it knowing only the header's size, not yet the
// body's. Setting the state here is what turns the caller's false into Result::Invalid.
void IpcFrameReader::RefuseLength(uint64_t length, uint32_t maxFrameLength, uint32_t peerProcessId)
{
    RD_LOG(LogLevel::Critical,
           boost::wformat(L"CTcpProcessConnector::ReadBCommand() frame from PID %1% announces at least %2% bytes, more "
                          L"than the %3% this connection may send") %
               peerProcessId % length % maxFrameLength);
    m_State = State::Invalid;
}

template <class Stream>
void IpcFrameReader::LogWrongData(Stream& stream, uint32_t peerProcessId) const
{
    // Checked first, so that no bytes are copied or formatted for a line that would not be logged.
    if (GetLogLevel() > LogLevel::Critical)
        return;
    const uint32_t length = stream.GetLength();
    std::vector<uint8_t> buffered(std::min(length, kMaxWrongDataDump));
    // Peeking leaves the stream as it was, which a frame with a longer header needs, since it is
    // still read after this.
    stream.Peek(buffered.data(), uint32_t(buffered.size()));
    std::wstring text =
        (boost::wformat(L"CTcpProcessConnector::ReadBCommand() Received wrong Data from PID %1%, size=%2%, expected "
                        L"%3%. Dump:\r\n") %
         peerProcessId % m_AnnouncedHeaderSize % kIpcFrameHeaderSize)
            .str();
    text += HexDump(buffered.data(), uint32_t(buffered.size()));
    // With 5000 bytes buffered, the dump shows 1024 and this adds the full count.
    if (buffered.size() < length)
        text += (boost::wformat(L"... (%1% bytes buffered)") % length).str();
    Log(text, LogLevel::Critical);
}

IpcFrameReader::Result IpcFrameReader::Next(CStreamData& stream, BCommand& command, uint32_t peerProcessId,
                                            uint32_t maxFrameLength)
{
    return NextFrom(stream, command, peerProcessId, maxFrameLength);
}

IpcFrameReader::Result IpcFrameReader::Next(IpcReceiveBuffer& stream, BCommand& command, uint32_t peerProcessId,
                                            uint32_t maxFrameLength)
{
    return NextFrom(stream, command, peerProcessId, maxFrameLength);
}

} // namespace rdhelper
