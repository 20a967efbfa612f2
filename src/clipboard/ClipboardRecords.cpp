#include "clipboard/ClipboardRecords.h"

#include "clipboard/LineEnds.h"
#include "core/CException.h"
#include "core/LittleEndian.h"
#include "core/TextConversion.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace rddatatransceiver {

namespace {

[[noreturn]] void ThrowShort(const char* className)
{
    throw rdhelper::CException(std::string("not enough data available to parse ") + className);
}

// Reads one record's bytes. `Claim` adds a length to the running total of the bytes the record
// needs (its fixed part first) and fails as soon as that total passes the bytes at hand, so no
// length is used, and nothing sized by it is allocated, before it has been checked. The total is
// 64-bit: 32-bit lengths and counts cannot wrap it.
class RecordReader {
public:
    RecordReader(const uint8_t* bytes, uint32_t length, uint32_t fixedSize, const char* className)
        : m_bytes(bytes), m_length(length), m_className(className), m_needed(fixedSize)
    {
        if (m_needed > m_length)
            ThrowShort(m_className);
    }

    void Claim(uint64_t bytes)
    {
        m_needed += bytes;
        if (m_needed > m_length)
            ThrowShort(m_className);
    }

    // Fixed fields lie within the claimed bytes; the offset is the caller's, from the layout.
    template <class T>
    T Read(uint64_t offset) const
    {
        return rdhelper::ReadLittleEndian<T>(m_bytes + offset);
    }
    const uint8_t* At(uint64_t offset) const { return m_bytes + offset; }

    std::wstring Text(uint64_t offset, uint32_t length) const
    {
        return length ? rdhelper::Utf16BufferToWString(m_bytes + offset, length, false) : std::wstring();
    }

private:
    const uint8_t* m_bytes;
    uint32_t m_length;
    const char* m_className;
    uint64_t m_needed;
};

class RecordWriter {
public:
    template <class T>
    void Put(T value)
    {
        uint8_t bytes[sizeof(T)];
        rdhelper::WriteLittleEndian<T>(bytes, value);
        m_bytes.insert(m_bytes.end(), bytes, bytes + sizeof(T));
    }
    void PutBytes(const uint8_t* bytes, uint32_t length)
    {
        if (length)
            m_bytes.insert(m_bytes.end(), bytes, bytes + length);
    }
    // A 32-bit byte length, then the bytes.
    void PutBlock(const rdhelper::ByteArrayTuple& block)
    {
        Put<uint32_t>(block.length);
        PutBytes(block.data.get(), block.length);
    }
    void PutText(const std::wstring& text) { PutBlock(rdhelper::WStringToUtf16Buffer(text, false)); }

    rdhelper::ByteArrayTuple Finish() const
    {
        // A buffer's length is 32 bits: a longer record would be cut short under its full copy.
        if (m_bytes.size() > UINT32_MAX)
            throw rdhelper::CException("clipboard record larger than 4 GiB");
        rdhelper::ByteArrayTuple buffer = rdhelper::ByteArrayTuple::Allocate(uint32_t(m_bytes.size()));
        if (!m_bytes.empty())
            std::memcpy(buffer.data.get(), m_bytes.data(), m_bytes.size());
        return buffer;
    }

private:
    std::vector<uint8_t> m_bytes;
};

rdhelper::ByteArrayTuple CopyBytes(const uint8_t* bytes, uint32_t length)
{
    rdhelper::ByteArrayTuple copy = rdhelper::ByteArrayTuple::Allocate(length);
    if (length)
        std::memcpy(copy.data.get(), bytes, length);
    return copy;
}

} // namespace

bool IsClipboardCommonFormat(const std::wstring& name)
{
    return name == kClipboardFormatUnicodePlainText || name == kClipboardFormatHtml || name == kClipboardFormatRtf ||
           name == kClipboardFormatImage || name == kClipboardFormatFileGroupDescriptor ||
           name == kClipboardFormatFileContents;
}

rdhelper::ByteArrayTuple MakeUnicodePlainTextData(const std::wstring& text)
{
    return rdhelper::WStringToUtf16Buffer(UnixToWindowsLineEnds(text), true);
}

// --- ClipboardContentRow ---

ClipboardContentRow::ClipboardContentRow(std::wstring name, std::wstring sourceFormat, uint64_t dataSize,
                                         rdhelper::ByteArrayTuple data, uint32_t wordA, uint32_t wordB, uint32_t wordC,
                                         uint32_t wordD, uint32_t wordE)
    : ClipboardContentRow(std::move(name), std::move(sourceFormat), dataSize, std::move(data),
                          Flags{wordA, wordB, wordC, wordD, wordE})
{
}

ClipboardContentRow::ClipboardContentRow(std::wstring name, std::wstring sourceFormat, uint64_t dataSize,
                                         rdhelper::ByteArrayTuple data, Flags flags)
    : m_name(std::move(name)),
      m_dataSize(dataSize),
      m_data(std::move(data)),
      m_sourceFormat(std::move(sourceFormat)),
      m_flags(flags)
{
}

rdhelper::ByteArrayTuple ClipboardContentRow::ToBuffer() const
{
    RecordWriter writer;
    writer.Put<uint32_t>(m_flags.a);
    writer.PutText(m_name);
    writer.Put<uint32_t>(m_flags.b);
    writer.Put<uint32_t>(m_flags.c);
    writer.Put<uint32_t>(m_flags.d);
    writer.Put<uint64_t>(m_dataSize);
    writer.PutBlock(m_data);
    writer.PutText(m_sourceFormat);
    writer.Put<uint32_t>(m_flags.e);
    return writer.Finish();
}

std::shared_ptr<ClipboardContentRow> ClipboardContentRow::FromBuffer(const rdhelper::ByteArrayTuple& buffer)
{
    return FromBytes(buffer.data.get(), buffer.data ? buffer.length : 0);
}

std::shared_ptr<ClipboardContentRow> ClipboardContentRow::FromBytes(const uint8_t* bytes, uint32_t length)
{
    RecordReader reader(bytes, length, kFixedSize, "ClipboardContentRow");
    Flags flags;
    flags.a = reader.Read<uint32_t>(0);
    const uint32_t nameLength = reader.Read<uint32_t>(4);
    reader.Claim(nameLength);
    const uint64_t afterName = 8 + uint64_t(nameLength);
    flags.b = reader.Read<uint32_t>(afterName);
    flags.c = reader.Read<uint32_t>(afterName + 4);
    flags.d = reader.Read<uint32_t>(afterName + 8);
    const uint64_t dataSize = reader.Read<uint64_t>(afterName + 12);
    const uint32_t dataLength = reader.Read<uint32_t>(afterName + 20);
    reader.Claim(dataLength);
    const uint64_t afterData = afterName + 24 + dataLength;
    const uint32_t sourceLength = reader.Read<uint32_t>(afterData);
    reader.Claim(sourceLength);
    flags.e = reader.Read<uint32_t>(afterData + 4 + sourceLength);
    return std::make_shared<ClipboardContentRow>(reader.Text(8, nameLength), reader.Text(afterData + 4, sourceLength),
                                                 dataSize, CopyBytes(reader.At(afterName + 24), dataLength), flags);
}

// --- ClipboardContent ---

ClipboardContent::ClipboardContent(ClipboardSnapshotID snapshotId, ClipboardContentRows rows)
    : m_snapshotId(snapshotId), m_rows(std::move(rows))
{
}

bool ClipboardContent::AddRow(ClipboardContentRowPtr row)
{
    if (!row)
        return false;
    m_rows.push_back(std::move(row));
    return true;
}

void ClipboardContent::RemoveRows(const std::wstring& name)
{
    std::erase_if(m_rows, [&name](const ClipboardContentRowPtr& row) { return row && row->GetName() == name; });
}

rdhelper::ByteArrayTuple ClipboardContent::ToBuffer() const
{
    RecordWriter writer;
    writer.Put<uint32_t>(m_snapshotId);
    uint8_t participant[rdhelper::ParticipantIdentifier::BufferSize];
    m_participant.WriteTo(participant);
    writer.Put<uint32_t>(sizeof participant);
    writer.PutBytes(participant, sizeof participant);
    uint32_t count = 0;
    for (const ClipboardContentRowPtr& row : m_rows)
        count += row ? 1 : 0;
    writer.Put<uint32_t>(count);
    for (const ClipboardContentRowPtr& row : m_rows) {
        if (row)
            writer.PutBlock(row->ToBuffer());
    }
    return writer.Finish();
}

std::shared_ptr<ClipboardContent> ClipboardContent::FromBuffer(const rdhelper::ByteArrayTuple& buffer)
{
    return FromBytes(buffer.data.get(), buffer.data ? buffer.length : 0);
}

std::shared_ptr<ClipboardContent> ClipboardContent::FromBytes(const uint8_t* bytes, uint32_t length)
{
    RecordReader reader(bytes, length, kFixedSize, "ClipboardContent");
    const ClipboardSnapshotID id = reader.Read<uint32_t>(0);
    const uint32_t participantLength = reader.Read<uint32_t>(4);
    reader.Claim(participantLength);
    const rdhelper::ParticipantIdentifier participant =
        rdhelper::ParticipantIdentifier::FromBytes(reader.At(8), participantLength);
    uint64_t offset = 8 + uint64_t(participantLength);
    const uint32_t count = reader.Read<uint32_t>(offset);
    reader.Claim(4 * uint64_t(count));
    offset += 4;
    ClipboardContentRows rows;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t rowLength = reader.Read<uint32_t>(offset);
        reader.Claim(rowLength);
        if (rowLength)
            rows.push_back(ClipboardContentRow::FromBytes(reader.At(offset + 4), rowLength));
        offset += 4 + uint64_t(rowLength);
    }
    auto content = std::make_shared<ClipboardContent>(id, std::move(rows));
    content->SetParticipant(participant);
    return content;
}

// --- ClipboardInformation ---

rdhelper::ByteArrayTuple ClipboardInformation::ToBuffer() const
{
    RecordWriter writer;
    uint8_t participant[rdhelper::ParticipantIdentifier::BufferSize];
    m_participant.WriteTo(participant);
    writer.Put<uint8_t>(sizeof participant);
    writer.PutBytes(participant, sizeof participant);
    writer.Put<uint32_t>(m_snapshotId);
    return writer.Finish();
}

ClipboardInformation ClipboardInformation::FromBuffer(const rdhelper::ByteArrayTuple& buffer)
{
    return FromBytes(buffer.data.get(), buffer.data ? buffer.length : 0);
}

ClipboardInformation ClipboardInformation::FromBytes(const uint8_t* bytes, uint32_t length)
{
    RecordReader reader(bytes, length, kFixedSize, "ClipboardInformation");
    const uint8_t participantLength = reader.Read<uint8_t>(0);
    reader.Claim(participantLength);
    return ClipboardInformation(rdhelper::ParticipantIdentifier::FromBytes(reader.At(1), participantLength),
                                reader.Read<uint32_t>(1 + uint64_t(participantLength)));
}

// --- ClipboardFileDescriptor ---

ClipboardFileDescriptor::ClipboardFileDescriptor(uint32_t type, uint8_t reserved, bool root, int64_t creationTime,
                                                 int64_t secondTimeStamp, int64_t modificationTime, std::wstring path,
                                                 uint32_t index, uint64_t size)
    : m_type(type),
      m_reserved(reserved),
      m_root(root),
      m_creationTime(creationTime),
      m_secondTimeStamp(secondTimeStamp),
      m_modificationTime(modificationTime),
      m_path(std::move(path)),
      m_index(index),
      m_size(size)
{
}

rdhelper::ByteArrayTuple ClipboardFileDescriptor::ToBuffer() const
{
    RecordWriter writer;
    writer.Put<uint32_t>(m_type);
    writer.Put<uint8_t>(m_reserved);
    writer.Put<uint8_t>(m_root ? 1 : 0);
    writer.Put<uint32_t>(m_index);
    writer.Put<int64_t>(m_creationTime);
    writer.Put<int64_t>(m_secondTimeStamp);
    writer.Put<int64_t>(m_modificationTime);
    writer.Put<uint64_t>(m_size);
    writer.PutText(m_path);
    return writer.Finish();
}

std::shared_ptr<ClipboardFileDescriptor> ClipboardFileDescriptor::FromBuffer(const rdhelper::ByteArrayTuple& buffer)
{
    return FromBytes(buffer.data.get(), buffer.data ? buffer.length : 0);
}

std::shared_ptr<ClipboardFileDescriptor> ClipboardFileDescriptor::FromBytes(const uint8_t* bytes, uint32_t length)
{
    RecordReader reader(bytes, length, kFixedSize, "ClipboardFileDescriptor");
    const uint32_t pathLength = reader.Read<uint32_t>(42);
    reader.Claim(pathLength);
    return std::make_shared<ClipboardFileDescriptor>(
        reader.Read<uint32_t>(0), reader.Read<uint8_t>(4), reader.Read<uint8_t>(5) != 0, reader.Read<int64_t>(10),
        reader.Read<int64_t>(18), reader.Read<int64_t>(26), reader.Text(46, pathLength), reader.Read<uint32_t>(6),
        reader.Read<uint64_t>(34));
}

// --- ClipboardFileGroupDescriptor ---

rdhelper::ByteArrayTuple ClipboardFileGroupDescriptor::ToBuffer() const
{
    RecordWriter writer;
    uint32_t count = 0;
    for (const auto& descriptor : m_descriptors)
        count += descriptor ? 1 : 0;
    writer.Put<uint32_t>(count);
    for (const auto& descriptor : m_descriptors) {
        if (descriptor)
            writer.PutBlock(descriptor->ToBuffer());
    }
    return writer.Finish();
}

std::shared_ptr<ClipboardFileGroupDescriptor> ClipboardFileGroupDescriptor::FromBuffer(const rdhelper::ByteArrayTuple& buffer)
{
    return FromBytes(buffer.data.get(), buffer.data ? buffer.length : 0);
}

std::shared_ptr<ClipboardFileGroupDescriptor> ClipboardFileGroupDescriptor::FromBytes(const uint8_t* bytes, uint32_t length)
{
    RecordReader reader(bytes, length, kFixedSize, "ClipboardFileGroupDescriptor");
    const uint32_t count = reader.Read<uint32_t>(0);
    reader.Claim(4 * uint64_t(count));
    uint64_t offset = 4;
    ClipboardFileDescriptors descriptors;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t descriptorLength = reader.Read<uint32_t>(offset);
        reader.Claim(descriptorLength);
        if (descriptorLength)
            descriptors.push_back(ClipboardFileDescriptor::FromBytes(reader.At(offset + 4), descriptorLength));
        offset += 4 + uint64_t(descriptorLength);
    }
    return std::make_shared<ClipboardFileGroupDescriptor>(std::move(descriptors));
}

// --- FormatSizeString ---

std::wstring FormatSizeString(uint64_t bytes)
{
    static constexpr const wchar_t* kUnits[] = {L"byte", L"KB", L"MB", L"GB", L"TB", L"PB"};
    size_t unit = 0;
    while (bytes >= 1024 && unit < 5) {
        bytes /= 1024;
        ++unit;
    }
    return std::to_wstring(bytes) + L" " + kUnits[unit];
}

} // namespace rddatatransceiver
