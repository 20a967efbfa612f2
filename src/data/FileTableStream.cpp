#include "data/FileTableStream.h"

#include "core/TextConversion.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace rddatatransceiver {

namespace {

FileTableStream::Table TableOf(const std::vector<std::wstring>& paths)
{
    FileTableStream::Table table;
    uint32_t index = 0;
    for (const std::wstring& path : paths)
        table.emplace(index++, std::filesystem::path(rdhelper::WStringToUtf8(path)));
    return table;
}

} // namespace

FileTableStream::FileTableStream(const std::vector<std::wstring>& paths) : m_table(TableOf(paths)) {}

FileTableStream::FileTableStream(Table table) : m_table(std::move(table)) {}

FileTableStream::~FileTableStream() { Close(); }

void FileTableStream::SelectItem(uint32_t index)
{
    Close();
    const auto found = m_table.find(index);
    if (found == m_table.end())
        return;
    do {
        m_fd = ::open(found->second.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    } while (m_fd < 0 && errno == EINTR);
}

void FileTableStream::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

ITransmissionData::ReadResult FileTableStream::Read(uint8_t* buffer, uint32_t length, uint32_t& bytesRead)
{
    bytesRead = 0;
    if (m_fd < 0)
        return Failed;
    // Fewer bytes than asked end the item, so a short read is filled up until the file ends.
    while (bytesRead < length) {
        const ssize_t n = ::read(m_fd, buffer + bytesRead, length - bytesRead);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Failed;
        }
        if (n == 0)
            break;
        bytesRead += uint32_t(n);
    }
    return Success;
}

} // namespace rddatatransceiver
