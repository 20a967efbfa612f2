#include "transport/UdpFlushSendBuffer.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/CException.h"
#include "core/LittleEndian.h"
#include "transport/CommandStreamParser.h"

namespace rdasiolib {

namespace {

struct FlushHeader {
    uint16_t headerSize;
    uint16_t serializedSize;
    uint32_t count;
    bool lastChunk;
};

FlushHeader CheckedHeader(const rdhelper::CCommand& command)
{
    const uint32_t length = command.GetLength();
    const uint8_t* payload = command.GetData();
    if (length < 2)
        throw rdhelper::CException("CheckValidFlushSendBufferCmd(): length < sizeof(uint16_t)");
    const uint16_t headerSize = rdhelper::ReadLittleEndian<uint16_t>(payload);
    if (length < headerSize)
        throw rdhelper::CException("CheckValidFlushSendBufferCmd(): length < headerSize");
    const char* const tooShort = "CheckValidFlushSendBufferCmd(): length < serializedBufferSize";
    // The fields below are read only from a payload that holds all of them.
    if (length < FlushSendBuffer::kHeaderSize)
        throw rdhelper::CException(tooShort);
    const FlushHeader header{headerSize, rdhelper::ReadLittleEndian<uint16_t>(payload + 2),
                             rdhelper::ReadLittleEndian<uint32_t>(payload + 4), payload[8] != 0};
    const uint64_t idBytes = uint64_t(header.count) * FlushSendBuffer::kIdSize;
    if (length < idBytes)
        throw rdhelper::CException("CheckValidFlushSendBufferCmd(): length < globalIDs");
    if (length < header.serializedSize || uint64_t(headerSize) + header.serializedSize > length ||
        idBytes > header.serializedSize)
        throw rdhelper::CException(tooShort);
    return header;
}

} // namespace

rdhelper::CCommand MakeFlushSendBufferCmd(const std::vector<uint32_t>& ids, const std::vector<uint8_t>& frames,
                                          bool lastChunk)
{
    const uint32_t serialized = static_cast<uint32_t>(ids.size() * FlushSendBuffer::kIdSize + frames.size());
    std::vector<uint8_t> payload(FlushSendBuffer::kHeaderSize + serialized);
    uint8_t* at = payload.data();
    rdhelper::WriteLittleEndian<uint16_t>(at, FlushSendBuffer::kHeaderSize);
    rdhelper::WriteLittleEndian<uint16_t>(at + 2, static_cast<uint16_t>(serialized));
    rdhelper::WriteLittleEndian<uint32_t>(at + 4, static_cast<uint32_t>(ids.size()));
    at[8] = lastChunk ? 1 : 0;
    at += FlushSendBuffer::kHeaderSize;
    for (const uint32_t id : ids) {
        rdhelper::WriteLittleEndian<uint32_t>(at, id);
        at += FlushSendBuffer::kIdSize;
    }
    std::copy(frames.begin(), frames.end(), at);
    return rdhelper::CCommand(rdhelper::CMD_UDP_FLUSHSENDBUFFER, payload.data(), static_cast<uint32_t>(payload.size()));
}

void CheckValidFlushSendBufferCmd(const rdhelper::CCommand& command)
{
    CheckedHeader(command);
}

void ReadFlushSendBufferCmd(const rdhelper::CCommand& command,
                            const std::function<void(uint32_t id, const rdhelper::CCommand& flushed)>& each,
                            bool* lastChunk)
{
    const FlushHeader header = CheckedHeader(command);
    if (lastChunk)
        *lastChunk = header.lastChunk;
    const uint8_t* ids = command.GetData() + header.headerSize;
    const uint32_t idBytes = header.count * FlushSendBuffer::kIdSize;
    CommandStreamParser parser;
    parser.Append(ids + idBytes, header.serializedSize - idBytes);
    uint32_t used = 0;
    for (; used < header.count; ++used) {
        rdhelper::CCommand flushed;
        rdhelper::CCommandHeader flushedHeader;
        if (parser.Parse(flushed, flushedHeader))
            break;
        each(rdhelper::ReadLittleEndian<uint32_t>(ids + used * FlushSendBuffer::kIdSize), flushed);
    }
    if (used != header.count)
        throw rdhelper::CException("ProcessCmdUdpFlushSendBuffer: globalIDs.size() != #parsed ccmds");
}

} // namespace rdasiolib
