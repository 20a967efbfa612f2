#include "data/FileTableStream.h"

#include "core/TextConversion.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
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

// The offered path with its folders as they resolve when it is offered: links among them are
// followed once, here, so that reading later follows none (the file itself is never a link).
std::filesystem::path Resolved(const std::filesystem::path& path)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error).lexically_normal();
    if (error || !absolute.has_filename())
        return path;
    const std::filesystem::path folder = std::filesystem::weakly_canonical(absolute.parent_path(), error);
    return error ? absolute : folder / absolute.filename();
}

int OpenRetrying(int directory, const char* name, int flags)
{
    int fd;
    do {
        fd = ::openat(directory, name, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens a regular file for reading through no symbolic link in any part of its path (a folder
// swapped for a link after the offer would lead elsewhere) and without waiting on a FIFO or a
// device that a local process put in its place; -1 otherwise.
int OpenRegularFile(const std::filesystem::path& path)
{
    if (!path.is_absolute() || !path.has_filename())
        return -1;
    int directory = OpenRetrying(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    const std::filesystem::path parent = path.parent_path().relative_path();
    for (const std::filesystem::path& part : parent) {
        if (directory < 0)
            return -1;
        const int next = OpenRetrying(directory, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(directory);
        directory = next;
    }
    if (directory < 0)
        return -1;
    const int fd = OpenRetrying(directory, path.filename().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    ::close(directory);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

FileTableStream::FileTableStream(const std::vector<std::wstring>& paths) : FileTableStream(TableOf(paths)) {}

FileTableStream::FileTableStream(Table table, Identities identities) : m_identities(std::move(identities))
{
    for (auto& [index, path] : table)
        path = Resolved(path);
    m_table = std::move(table);
}

FileTableStream::~FileTableStream() { Close(); }

void FileTableStream::SelectItem(uint32_t index)
{
    Close();
    const auto found = m_table.find(index);
    if (found == m_table.end())
        return;
    m_fd = OpenRegularFile(found->second);
    m_left = UINT64_MAX;
    const auto identity = m_identities.find(index);
    if (m_fd < 0 || identity == m_identities.end())
        return;
    // Another file saved under the name since the offer (an editor's atomic save, a rotated log)
    // was never offered.
    struct stat status {};
    if (::fstat(m_fd, &status) != 0 || uint64_t(status.st_dev) != identity->second.device ||
        uint64_t(status.st_ino) != identity->second.inode) {
        Close();
        return;
    }
    m_left = identity->second.size;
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
    // What was written to an offered file after the offer is not sent.
    if (m_left < length)
        length = uint32_t(m_left);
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
    m_left -= bytesRead;
    return Success;
}

} // namespace rddatatransceiver
