#include "ipc/IpcFrame.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/CStreamData.h"
#include "core/LittleEndian.h"
#include "core/Logging.h"
#include "core/TextHelpers.h"

#include <boost/format.hpp>

#include <algorithm>
#include <streambuf>
#include <string>

namespace rdhelper {

namespace {

// A wrong header is shown with at most this many of the bytes behind it: the peer can send one
// such header per few bytes, and a dump of everything buffered for each would turn a small read
// into a flood of log text.
constexpr uint32_t kMaxWrongDataDump = 1024;

// A body buffer grown past this for one large frame is given back after it.
constexpr std::size_t kKeptBodyCapacity = 64 * 1024;

// Lets the command serialise itself straight behind the header, without a copy of its bytes.
class FixedBuffer : public std::streambuf {
public:
    FixedBuffer(uint8_t* begin, uint32_t length)
    {
        char* start = reinterpret_cast<char*>(begin);
        setp(start, start + length);
    }
};

} // namespace

ByteArrayTuple BuildIpcFrame(const BCommand& command)
{
    const uint32_t bodyLength = command.GetSerializedSize();
    if (bodyLength > kIpcFrameMaxBodyLength)
        throw CException("BuildIpcFrame: command of " + std::to_string(bodyLength) +
                         " bytes, more than a reader takes");
    ByteArrayTuple frame(kIpcFrameHeaderSize + bodyLength,
                         std::make_shared_for_overwrite<uint8_t[]>(kIpcFrameHeaderSize + bodyLength));
    uint8_t* out = frame.data.get();
    WriteLittleEndian<uint16_t>(out, kIpcFrameHeaderSize);
    WriteLittleEndian<uint16_t>(out + 2, kIpcFrameVersion);
    WriteLittleEndian<uint32_t>(out + 4, bodyLength);
    FixedBuffer body(out + kIpcFrameHeaderSize, bodyLength);
    command.SerializeToStream(body);
    return frame;
}

IpcFrameReader::Result IpcFrameReader::Next(CStreamData& stream, BCommand& command, uint32_t peerProcessId,
                                            uint32_t maxFrameLength)
{
    for (;;) {
        switch (m_State) {
        case State::HeaderSize:
            if (!TakeHeaderSize(stream, peerProcessId, maxFrameLength))
                return m_State == State::Invalid ? Result::Invalid : Result::NeedMore;
            break;
        case State::Header:
            if (!TakeHeader(stream, peerProcessId, maxFrameLength))
                return m_State == State::Invalid ? Result::Invalid : Result::NeedMore;
            break;
        case State::Body: {
            const uint32_t length = m_LastHeader.BodyLength;
            // Read takes all or nothing; the length is asked first only where the buffer has to
            // grow, so that no body is allocated before its bytes are there.
            if (length > m_Body.capacity() && stream.GetLength() < length)
                return Result::NeedMore;
            m_Body.resize(length);
            if (length && !stream.Read(m_Body.data(), length))
                return Result::NeedMore;
            m_State = State::HeaderSize;
            command = BCommand();
            const bool parsed = length == 0 || command.TryDeserialize(m_Body.data(), int32_t(length)) > 0;
            // The body's bytes are copied into the command: one large frame leaves nothing behind.
            if (m_Body.capacity() > kKeptBodyCapacity)
                std::vector<uint8_t>().swap(m_Body);
            if (parsed)
                return Result::Command;
            // The frame is consumed either way, so the stream stays in step with the next one.
            RD_LOG(LogLevel::Error,
                   boost::wformat(L"CTcpProcessConnector::ReadBCommand() dropped a command from PID %1%: its body "
                                  L"of %2% bytes does not parse") %
                       peerProcessId % length);
            break;
        }
        case State::Invalid:
            return Result::Invalid;
        }
    }
}

bool IpcFrameReader::TakeHeaderSize(CStreamData& stream, uint32_t peerProcessId, uint32_t maxFrameLength)
{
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
    if (m_AnnouncedHeaderSize > maxFrameLength) {
        RefuseLength(m_AnnouncedHeaderSize, maxFrameLength, peerProcessId);
        return false;
    }
    m_State = State::Header;
    return true;
}

bool IpcFrameReader::TakeHeader(CStreamData& stream, uint32_t peerProcessId, uint32_t maxFrameLength)
{
    uint8_t header[kIpcFrameHeaderSize];
    if (m_AnnouncedHeaderSize == kIpcFrameHeaderSize) {
        if (!stream.Read(header, kIpcFrameHeaderSize))
            return false;
    } else {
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
    if (const uint64_t length = uint64_t(m_AnnouncedHeaderSize) + m_LastHeader.BodyLength; length > maxFrameLength) {
        RefuseLength(length, maxFrameLength, peerProcessId);
        return false;
    }
    m_State = State::Body;
    return true;
}

void IpcFrameReader::RefuseLength(uint64_t length, uint32_t maxFrameLength, uint32_t peerProcessId)
{
    RD_LOG(LogLevel::Critical,
           boost::wformat(L"CTcpProcessConnector::ReadBCommand() frame from PID %1% announces at least %2% bytes, more "
                          L"than the %3% this connection may send") %
               peerProcessId % length % maxFrameLength);
    m_State = State::Invalid;
}

void IpcFrameReader::LogWrongData(CStreamData& stream, uint32_t peerProcessId) const
{
    if (GetLogLevel() > LogLevel::Critical)
        return;
    const uint32_t length = stream.GetLength();
    std::vector<uint8_t> buffered(std::min(length, kMaxWrongDataDump));
    stream.Peek(buffered.data(), uint32_t(buffered.size()));
    std::wstring text =
        (boost::wformat(L"CTcpProcessConnector::ReadBCommand() Received wrong Data from PID %1%, size=%2%, expected "
                        L"%3%. Dump:\r\n") %
         peerProcessId % m_AnnouncedHeaderSize % kIpcFrameHeaderSize)
            .str();
    text += HexDump(buffered.data(), uint32_t(buffered.size()));
    if (buffered.size() < length)
        text += (boost::wformat(L"... (%1% bytes buffered)") % length).str();
    Log(text, LogLevel::Critical);
}

} // namespace rdhelper
