#include "platform/AtomicFile.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rdplatform {

namespace {

int WriteAll(int fd, std::string_view content)
{
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        content.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

int Rename(const std::string& temp, const std::filesystem::path& path)
{
    if (::rename(temp.c_str(), path.c_str()) == 0)
        return 0;
    const int error = errno;
    ::unlink(temp.c_str());
    return error;
}

} // namespace

int AtomicFile::Write(const std::filesystem::path& path, std::string_view content, const Options& options)
{
    std::string temp = path.string() + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = WriteAll(fd, content);
    if (!error && ::fchmod(fd, options.mode) != 0)
        error = errno;
    if (!error && (options.owner != static_cast<uid_t>(-1) || options.group != static_cast<gid_t>(-1)) &&
        ::fchown(fd, options.owner, options.group) != 0)
        error = errno;
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    if (error) {
        ::unlink(temp.c_str());
        return error;
    }
    return Rename(temp, path);
}

int AtomicFile::Symlink(const std::filesystem::path& path, const std::filesystem::path& target)
{
    // mkstemp gives a name no one else holds; the link takes that name once the file is gone.
    std::string temp = path.string() + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    ::close(fd);
    ::unlink(temp.c_str());
    if (::symlink(target.c_str(), temp.c_str()) != 0)
        return errno;
    return Rename(temp, path);
}

} // namespace rdplatform
