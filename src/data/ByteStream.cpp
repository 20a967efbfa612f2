#include "data/ByteStream.h"

#include "core/TextConversion.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace rddatatransceiver {

namespace {

bool WriteAllBytes(int fd, const uint8_t* bytes, size_t length)
{
    while (length) {
        const ssize_t n = ::write(fd, bytes, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += n;
        length -= size_t(n);
    }
    return true;
}

} // namespace

bool ByteStream::SaveToFile(const std::wstring& path)
{
    const std::filesystem::path target(rdhelper::WStringToUtf8(path));
    if (target.empty() || !target.has_filename())
        return false;
    std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool written = !m_bytes || WriteAllBytes(fd, m_bytes->data(), m_bytes->size());
    written = ::fsync(fd) == 0 && written;
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

void ByteStream::Close()
{
    m_started = false;
    m_position = 0;
    m_chunkLength = 0;
}

ITransmissionData::ReadResult ByteStream::Read(uint8_t* buffer, uint32_t length, uint32_t& bytesRead)
{
    if (!m_started) {
        m_started = true;
        m_chunkLength = length;
        m_position = 0;
    }
    bytesRead = 0;
    if (!m_bytes)
        return Success;
    const size_t size = m_bytes->size();
    if (m_position + m_chunkLength > size)
        m_chunkLength = size - m_position;
    // Never more than this caller's buffer holds, whatever the first read asked for.
    const size_t chunk = std::min<size_t>(m_chunkLength, length);
    if (chunk)
        std::memcpy(buffer, m_bytes->data() + m_position, chunk);
    bytesRead = uint32_t(chunk);
    m_position += chunk;
    return Success;
}

} // namespace rddatatransceiver
