#include "screen/RecordedSessionWriter.h"

#include "core/Logging.h"

#include <zlib.h>

#include <boost/format.hpp>

#include <cstdio>

namespace rdgui {

namespace {

void PutRdsU32(std::ostream& out, uint32_t value)
{
    const char bytes[4] = {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
    out.write(bytes, sizeof bytes);
}

void PutRds(std::ostream& out, std::string_view text)
{
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

} // namespace

RecordedSessionWriter::RecordedSessionWriter(std::ostream& out) : m_out(out) {}

bool RecordedSessionWriter::WriteHeader(const RecordedSessionHeader& header)
{
    PutRds(m_out, BuildHeaderText(header));
    PutRds(m_out, rds::kKeyMetadataPosition);
    m_out.put(rds::kSeparator);
    const std::streampos position = m_out.tellp();
    PutRds(m_out, std::string(rds::kMetadataPositionDigits, '0'));
    PutRds(m_out, rds::kLineEnd);
    PutRds(m_out, rds::kBeginLine);
    if (!m_out || position == std::streampos(-1))
        return false;
    m_offsetPosition = position;
    return true;
}

bool RecordedSessionWriter::WriteCompressedBlock(const uint8_t* records, uint32_t size)
{
    return WriteCompressedBlock(m_out, records, size, m_scratch);
}

bool RecordedSessionWriter::WriteCompressedBlock(std::ostream& out, const uint8_t* records, uint32_t size,
                                                 std::vector<uint8_t>& scratch)
{
    if (size == 0)
        return true;
    uLongf compressedSize = compressBound(size);
    if (scratch.size() < compressedSize)
        scratch.resize(compressedSize);
    const int result = compress2(scratch.data(), &compressedSize, records, size, Z_DEFAULT_COMPRESSION);
    if (result != Z_OK) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"SessionRecorder: compressing a block of %1% bytes failed (%2%)") % size % result);
        return false;
    }
    PutRds(out, rds::kBlockTag);
    PutRdsU32(out, static_cast<uint32_t>(compressedSize));
    PutRdsU32(out, size);
    out.write(reinterpret_cast<const char*>(scratch.data()), static_cast<std::streamsize>(compressedSize));
    return static_cast<bool>(out);
}

bool RecordedSessionWriter::Finish(const RecordingMetadata& metadata, const rdhelper::StoredBytesKey& key)
{
    PutRds(m_out, rds::kEndMarker);
    const std::streampos metadataPosition = m_out.tellp();
    if (metadataPosition == std::streampos(-1)) {
        RD_LOG(rdhelper::LogLevel::Error, L"SessionRecorder: tellp() for metadata position failed.");
        return false;
    }
    PutRds(m_out, BuildRecordingMetadata(metadata, key));
    if (!HeaderWritten())
        return false;
    m_out.seekp(m_offsetPosition);
    if (!m_out) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"SessionRecorder: seekp() to metadata position %1% in header failed, can't write the "
                              L"valid position.") % static_cast<long long>(m_offsetPosition));
        return false;
    }
    char digits[rds::kMetadataPositionDigits + 1];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(metadataPosition));
    m_out.write(digits, rds::kMetadataPositionDigits);
    m_out.seekp(0, std::ios::end);
    m_out.flush();
    return static_cast<bool>(m_out);
}

} // namespace rdgui
