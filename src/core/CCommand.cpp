#include "core/CCommand.h"

#include "core/BitScramble.h"
#include "core/CException.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <streambuf>
#include <utility>

namespace rdhelper {

namespace {

// Payloads leave through this many bytes of stack when the sink gives no access to its memory.
constexpr uint32_t ScrambleChunkSize = 4096;

inline void PutLE16(uint8_t* out, uint16_t value)
{
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

inline void PutLE32(uint8_t* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

void Put(std::streambuf& stream, const uint8_t* bytes, size_t count)
{
    const auto written = stream.sputn(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    if (written != static_cast<std::streamsize>(count))
        throw CException((boost::format("CCommand: the stream took %1% of %2% bytes") % written % count).str());
}

void CheckLength(const char* writer, uint32_t length)
{
    if (length > CCommand::MaxPayloadLength)
        throw CException((boost::format("CCommand::%1%(): length %2% above %3%") % writer % length %
                          CCommand::MaxPayloadLength).str());
}

void FillV1Header(uint8_t* out, uint16_t type, uint32_t length)
{
    CheckLength("WriteV1Header", length);
    if (type > CCommand::MaxV1Type)
        throw CException((boost::format("CCommand::WriteV1Header(): type %1% does not fit V1") % type).str());
    PutLE16(out, CCommand::V1Magic);
    out[2] = static_cast<uint8_t>(type);
    PutLE16(out + 3, static_cast<uint16_t>(length));
}

} // namespace

CCommand::CCommand(uint16_t type, const uint8_t* bytes, uint32_t length) : m_type(type)
{
    Assign(type, bytes, length);
}

CCommand::CCommand(const CCommand& other)
    : m_type(other.m_type), m_length(other.m_length), m_sendClass(other.m_sendClass), m_marks(other.m_marks)
{
    if (m_length) {
        m_data.reset(new uint8_t[m_length]);
        std::memcpy(m_data.get(), other.m_data.get(), m_length);
    }
    if (other.m_attachment)
        m_attachment = other.m_attachment->Clone();
}

CCommand::CCommand(CCommand&& other) noexcept
    : m_type(other.m_type), m_length(other.m_length), m_data(std::move(other.m_data)),
      m_sendClass(other.m_sendClass), m_attachment(std::move(other.m_attachment)), m_marks(other.m_marks)
{
    other.Reset();
}

CCommand& CCommand::operator=(const CCommand& other)
{
    if (this != &other) {
        CCommand copy(other);
        Swap(copy);
    }
    return *this;
}

CCommand& CCommand::operator=(CCommand&& other) noexcept
{
    if (this != &other) {
        m_type = other.m_type;
        m_length = other.m_length;
        m_data = std::move(other.m_data);
        m_sendClass = other.m_sendClass;
        m_attachment = std::move(other.m_attachment);
        m_marks = other.m_marks;
        other.Reset();
    }
    return *this;
}

void CCommand::Swap(CCommand& other) noexcept
{
    using std::swap;
    swap(m_type, other.m_type);
    swap(m_length, other.m_length);
    swap(m_data, other.m_data);
    swap(m_sendClass, other.m_sendClass);
    swap(m_attachment, other.m_attachment);
    swap(m_marks, other.m_marks);
}

void CCommand::Reset() noexcept
{
    m_type = 0;
    m_length = 0;
    m_data.reset();
    m_sendClass = DefaultSendClass;
    m_attachment.reset();
    m_marks = MarksWhole;
}

void CCommand::Assign(uint16_t type, const uint8_t* bytes, uint32_t length)
{
    std::unique_ptr<uint8_t[]> data;
    if (length) {
        data.reset(new uint8_t[length]);
        std::memcpy(data.get(), bytes, length);
    }
    m_type = type;
    m_length = length;
    m_data = std::move(data);
    m_sendClass = DefaultSendClass;
    m_attachment.reset();
    m_marks = MarksWhole;
}

uint32_t CCommand::AllocateData(uint32_t length)
{
    m_data.reset();
    if (length)
        m_length = length;
    if (m_length)
        m_data.reset(new uint8_t[m_length]);
    return m_length;
}

uint32_t CCommand::MarksToHeaderFlags() const
{
    uint32_t flags = 0;
    if (m_marks & MarkSwitch)
        flags |= FlagSwitch;
    if (m_marks & MarkFirstPiece)
        flags |= FlagFirstPiece;
    if (m_marks & MarkLastPiece)
        flags |= FlagLastPiece;
    return flags;
}

void CCommand::SetMarksFromHeaderFlags(uint32_t flags)
{
    uint8_t marks = m_marks & static_cast<uint8_t>(~(MarkFirstPiece | MarkLastPiece | MarkSwitch));
    if (flags & FlagSwitch)
        marks |= MarkSwitch;
    if (flags & FlagFirstPiece)
        marks |= MarkFirstPiece;
    if (flags & FlagLastPiece)
        marks |= MarkLastPiece;
    m_marks = marks;
}

bool CCommand::IsNumberedType(uint16_t type)
{
    return type != CMD_RECONNECT_TO_SESSION && type != CMD_RECONNECT_TO_SESSION_ANSWER && type != CMD_ACK;
}

bool CCommand::IsMeetingControlType(uint16_t type) { return type == CMD_MEETING_CONTROL; }

bool CCommand::IsStreamOrProtectedType(uint16_t type)
{
    return type == CMD_DATA_STREAM || type == CMD_UDP_PROTECTEDCCOMMAND;
}

bool CCommand::IsScrambledType(uint16_t type)
{
    return std::find(std::begin(UnscrambledTypes), std::end(UnscrambledTypes), type) == std::end(UnscrambledTypes);
}

void CCommand::WriteV1Header(std::streambuf& stream, uint16_t type, uint32_t length)
{
    uint8_t header[V1HeaderSize];
    FillV1Header(header, type, length);
    Put(stream, header, sizeof header);
}

void CCommand::WriteV2Header(std::streambuf& stream, uint16_t type, uint32_t length, uint32_t commandNumber,
                             uint32_t ackNumber, uint32_t flags)
{
    CheckLength("WriteV2Header", length);
    uint8_t header[V2HeaderSize];
    PutLE16(header, V2Magic);
    PutLE16(header + 2, type);
    PutLE32(header + 4, length);
    PutLE32(header + 8, commandNumber);
    PutLE32(header + 12, ackNumber);
    PutLE32(header + 16, flags);
    PutLE32(header + 20, V2HeaderSize);
    Put(stream, header, sizeof header);
}

void CCommand::WritePayload(std::streambuf& stream) const
{
    if (m_length == 0)
        return;
    if (!IsScrambledType(m_type)) {
        Put(stream, m_data.get(), m_length);
        return;
    }
    // The rotation wraps around the whole payload: each chunk borrows the byte that follows it.
    uint8_t chunk[ScrambleChunkSize];
    for (uint32_t offset = 0; offset < m_length; offset += ScrambleChunkSize) {
        const uint32_t count = std::min(ScrambleChunkSize, m_length - offset);
        const uint8_t* source = m_data.get() + offset;
        BitScrambleCopy(source, chunk, count, offset + count < m_length ? source[count] : m_data[0]);
        Put(stream, chunk, count);
    }
}

void CCommand::WritePayload(uint8_t* destination) const
{
    if (m_length == 0)
        return;
    if (IsScrambledType(m_type))
        BitScrambleCopy(m_data.get(), destination, m_length);
    else
        std::memcpy(destination, m_data.get(), m_length);
}

void CCommand::WriteV1(std::streambuf& stream) const
{
    WriteV1Header(stream, m_type, m_length);
    WritePayload(stream);
}

void CCommand::WriteV1ToBuffer(std::vector<uint8_t>& buffer) const
{
    uint8_t header[V1HeaderSize];
    FillV1Header(header, m_type, m_length);
    const size_t start = buffer.size();
    buffer.resize(start + V1HeaderSize + m_length);
    std::memcpy(buffer.data() + start, header, V1HeaderSize);
    WritePayload(buffer.data() + start + V1HeaderSize);
}

} // namespace rdhelper
