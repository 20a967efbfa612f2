#include "platform/LockFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rdplatform {

namespace {

// A file that is replaced between our open and our flock, or between our two opens, is tried
// again this often.
constexpr int kAttempts = 8;

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

int LockFile::Open(const std::filesystem::path& path, unsigned mode)
{
    // O_NONBLOCK: a FIFO planted at the name must not hang the open. An existing file is opened
    // without O_CREAT: in a sticky shared folder the kernel refuses O_CREAT on another user's file
    // (protected_regular), and a stale lock left by another user must still be usable; one that
    // we may not write is opened for reading, which is all flock needs.
    const int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < kAttempts; ++attempt) {
        fd = ::open(path.c_str(), flags | O_RDWR);
        if (fd < 0 && errno == EACCES)
            fd = ::open(path.c_str(), flags | O_RDONLY);
        if (fd < 0 && errno == ENOENT)
            fd = ::open(path.c_str(), flags | O_RDWR | O_CREAT | O_EXCL, mode);
        if (fd < 0 && errno != ENOENT && errno != EEXIST)
            return -1;
    }
    if (fd < 0)
        return -1;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    // A file with other names was linked here by someone: its mode is not the lock's to change.
    if (info.st_uid == ::geteuid() && info.st_nlink == 1)
        ::fchmod(fd, mode);
    return fd;
}

LockFile::Step LockFile::LockIfCurrent(int fd, const std::filesystem::path& path)
{
    int result;
    while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (result != 0)
        return errno == EWOULDBLOCK ? Step::Held : Step::Failed;
    struct stat opened, named;
    if (::fstat(fd, &opened) != 0)
        return Step::Failed;
    if (::lstat(path.c_str(), &named) != 0 || !SameFile(opened, named)) {
        ::flock(fd, LOCK_UN);
        return Step::Replaced;
    }
    return Step::Locked;
}

bool LockFile::TryLock()
{
    if (m_locked)
        return true;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = Open(m_path, m_mode);
        if (m_fd < 0)
            return false;
        switch (LockIfCurrent(m_fd, m_path)) {
        case Step::Locked:
            m_locked = true;
            return true;
        case Step::Replaced:
            continue;
        case Step::Held:
        case Step::Failed:
            return false;
        }
    }
    return false;
}

void LockFile::Unlock()
{
    if (m_fd < 0)
        return;
    if (m_locked) {
        // Removed while still held: whoever opens the name after this gets a new file, and one
        // that opened the old file finds it replaced once it gets the lock.
        struct stat opened, named;
        if (::fstat(m_fd, &opened) == 0 && ::lstat(m_path.c_str(), &named) == 0 && SameFile(opened, named))
            ::unlink(m_path.c_str());
        ::flock(m_fd, LOCK_UN);
    }
    ::close(m_fd);
    m_fd = -1;
    m_locked = false;
}

} // namespace rdplatform
