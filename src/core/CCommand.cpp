#include "core/CCommand.h"

#include "core/BitScramble.h"
#include "core/CException.h"
#include "core/LittleEndian.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstring>
#include <streambuf>
#include <utility>

namespace rdhelper {

namespace {

// Payloads leave through this many bytes of stack when the sink gives no access to its memory.
constexpr uint32_t ScrambleChunkSize = 4096;

// The free part of a stream buffer's put area, which sputc fills without a virtual call. Frames
// go straight into it when they fit, and a payload is scrambled there in the same pass.
class PutArea : public std::streambuf {
public:
    static uint8_t* Room(std::streambuf& stream, size_t count)
    {
        char* next = (stream.*&PutArea::pptr)();
        char* end = (stream.*&PutArea::epptr)();
        return next && static_cast<size_t>(end - next) >= count ? reinterpret_cast<uint8_t*>(next) : nullptr;
    }
    static void Commit(std::streambuf& stream, size_t count)
    {
        (stream.*&PutArea::pbump)(static_cast<int>(count));
    }
};

[[noreturn, gnu::noinline, gnu::cold]] void ThrowShortWrite(std::streamsize written, size_t count)
{
    throw CException((boost::format("CCommand: the stream took %1% of %2% bytes") % written % count).str());
}

inline void Put(std::streambuf& stream, const uint8_t* bytes, size_t count)
{
    if (uint8_t* out = PutArea::Room(stream, count)) {
        std::memcpy(out, bytes, count);
        PutArea::Commit(stream, count);
        return;
    }
    const auto written = stream.sputn(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    if (written != static_cast<std::streamsize>(count))
        ThrowShortWrite(written, count);
}

// A header is filled in place when the put area has room: filled on the stack and copied, its
// field-sized stores would stall the wide load that copies it.
template <size_t Size, class Fill>
inline void PutHeader(std::streambuf& stream, const Fill& fill)
{
    if (uint8_t* out = PutArea::Room(stream, Size)) {
        fill(out);
        PutArea::Commit(stream, Size);
        return;
    }
    uint8_t header[Size];
    fill(header);
    Put(stream, header, Size);
}

[[noreturn, gnu::noinline, gnu::cold]] void ThrowLength(const char* writer, uint32_t length)
{
    throw CException(
        (boost::format("CCommand::%1%(): length %2% above %3%") % writer % length % CCommand::MaxPayloadLength).str());
}

inline void CheckLength(const char* writer, uint32_t length)
{
    if (length > CCommand::MaxPayloadLength)
        ThrowLength(writer, length);
}

void FillV1Header(uint8_t* out, uint16_t type, uint32_t length)
{
    CheckLength("WriteV1Header", length);
    if (type > CCommand::MaxV1Type)
        throw CException((boost::format("CCommand::WriteV1Header(): type %1% does not fit V1") % type).str());
    WriteLittleEndian<uint16_t>(out, CCommand::V1Magic);
    out[2] = static_cast<uint8_t>(type);
    WriteLittleEndian<uint16_t>(out + 3, static_cast<uint16_t>(length));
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
        m_capacity = m_length;
        std::memcpy(m_data.get(), other.m_data.get(), m_length);
    }
    if (other.m_attachment)
        m_attachment = other.m_attachment->Clone();
}

CCommand::CCommand(CCommand&& other) noexcept
    : m_type(other.m_type), m_length(other.m_length), m_capacity(other.m_capacity), m_data(std::move(other.m_data)),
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
        m_capacity = other.m_capacity;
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
    swap(m_capacity, other.m_capacity);
    swap(m_data, other.m_data);
    swap(m_sendClass, other.m_sendClass);
    swap(m_attachment, other.m_attachment);
    swap(m_marks, other.m_marks);
}

void CCommand::Reset() noexcept
{
    m_type = 0;
    m_length = 0;
    m_capacity = 0;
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
    m_capacity = length;
    m_data = std::move(data);
    m_sendClass = DefaultSendClass;
    m_attachment.reset();
    m_marks = MarksWhole;
}

void CCommand::Reserve(uint32_t length)
{
    if (length == 0) {
        m_data.reset();
        m_capacity = 0;
        return;
    }
    if (m_data && m_capacity >= length)
        return;
    // Consistent while the allocation may throw: no payload.
    m_data.reset();
    m_length = 0;
    m_capacity = 0;
    m_data.reset(new uint8_t[length]);
    m_capacity = length;
}

uint32_t CCommand::AllocateData(uint32_t length)
{
    const uint32_t newLength = length ? length : m_length;
    Reserve(newLength);
    m_length = newLength;
    return m_length;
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

void CCommand::WriteV1Header(std::streambuf& stream, uint16_t type, uint32_t length)
{
    PutHeader<V1HeaderSize>(stream, [&](uint8_t* out) { FillV1Header(out, type, length); });
}

void CCommand::WriteV2Header(std::streambuf& stream, uint16_t type, uint32_t length, uint32_t commandNumber,
                             uint32_t ackNumber, uint32_t flags)
{
    CheckLength("WriteV2Header", length);
    PutHeader<V2HeaderSize>(stream, [&](uint8_t* out) {
        WriteLittleEndian<uint16_t>(out, V2Magic);
        WriteLittleEndian<uint16_t>(out + 2, type);
        WriteLittleEndian<uint32_t>(out + 4, length);
        WriteLittleEndian<uint32_t>(out + 8, commandNumber);
        WriteLittleEndian<uint32_t>(out + 12, ackNumber);
        WriteLittleEndian<uint32_t>(out + 16, flags);
        WriteLittleEndian<uint32_t>(out + 20, V2HeaderSize);
    });
}

void CCommand::WritePayload(std::streambuf& stream) const
{
    if (m_length == 0)
        return;
    if (uint8_t* out = PutArea::Room(stream, m_length)) {
        WritePayload(out);
        PutArea::Commit(stream, m_length);
        return;
    }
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
