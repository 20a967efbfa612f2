#include "session/CFileHandle.h"

#include "core/Logging.h"

#include <boost/format.hpp>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace rdclientbase {

CFileHandle::~CFileHandle() { Close(); }

bool CFileHandle::Open(const std::string& path, std::ios_base::openmode mode)
{
    Close();
    // Only plain files: opening a pipe waits for a writer, a device reads without end. A path
    // that does not exist yet may still be made by a write mode.
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        return false;
    if (!m_buffer.open(path, mode))
        return false;
    m_path = path;
    return true;
}

void CFileHandle::Close()
{
    if (m_buffer.is_open())
        m_buffer.close();
    m_path.clear();
    m_position = 0;
}

int64_t CFileHandle::Read(void* buffer, int64_t count)
{
    if (count <= 0 || !IsOpen())
        return 0;
    const int64_t read = m_buffer.sgetn(static_cast<char*>(buffer), count);
    m_position += read;
    return read;
}

int64_t CFileHandle::Write(const void* buffer, int64_t count)
{
    if (count < 0 || !IsOpen())
        return -1;
    const int64_t written = m_buffer.sputn(static_cast<const char*>(buffer), count);
    m_position += written;
    if (m_buffer.pubsync() != 0)
        return -1;
    return written;
}

int64_t CFileHandle::Seek(int64_t offset, SeekOrigin origin)
{
    std::ios_base::seekdir dir = std::ios_base::beg;
    if (origin == Current)
        dir = std::ios_base::cur;
    else if (origin == End)
        dir = std::ios_base::end;
    m_position = m_buffer.pubseekoff(offset, dir, std::ios_base::in | std::ios_base::out);
    return m_position;
}

int64_t CFileHandle::GetLength()
{
    const int64_t length = m_buffer.pubseekoff(0, std::ios_base::end, std::ios_base::in | std::ios_base::out);
    m_buffer.pubseekpos(m_position, std::ios_base::in | std::ios_base::out);
    return length;
}

int64_t CFileHandle::StreamPosition()
{
    return m_buffer.pubseekoff(0, std::ios_base::cur, std::ios_base::in | std::ios_base::out);
}

uint32_t CFileHandle::CRC32(uint64_t length)
{
    const int64_t remembered = m_position;
    m_position = StreamPosition();
    if (m_position < 0) {
        m_position = remembered;
        return 0;
    }
    if (length == 0) {
        // The rest of the file, not its whole length: from a later position that would ask for
        // more than there is.
        const int64_t end = GetLength();
        length = end > m_position ? uint64_t(end - m_position) : 0;
    }

    const auto chunk = std::make_unique<char[]>(kCrcChunkSize);
    uLong crc = ::crc32(0L, Z_NULL, 0);
    while (length > 0) {
        const int64_t asked = int64_t(std::min<uint64_t>(length, kCrcChunkSize));
        const int64_t read = Read(chunk.get(), asked);
        // What was read counts even when the file ends early, so the CRC is that of what was read.
        if (read > 0)
            crc = ::crc32(crc, reinterpret_cast<const Bytef*>(chunk.get()), uInt(read));
        if (read < asked) {
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"CRC32(): trying to read %1% bytes, but only %2% read") % asked % read);
            break;
        }
        length -= uint64_t(read);
    }

    m_position = m_buffer.pubseekpos(remembered, std::ios_base::in | std::ios_base::out);
    return uint32_t(crc);
}

} // namespace rdclientbase
