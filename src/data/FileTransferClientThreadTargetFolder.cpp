/*
 * Reaches files below one chosen folder through descriptors instead of path strings. Open pins the
 * folder as a descriptor and records its kernel path; until it succeeds, OpenFolder yields
 * nothing. OpenFolder walks from a duplicate of that root, one component at a time, and checks
 * where the walk ended. The descriptor it returns is then passed to Inspect or OpenFile with a
 * bare file name. OpenFile hands the opened file to a DownloadFile, which writes it and stamps its
 * time. UniqueFd owns the descriptors on the way, so an early return closes them.
 */
#include "data/FileTransferClientThreadTargetFolder.h"

#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace rddatatransceiver {

namespace targetfolder {

constexpr std::size_t kCrcBlockSize = 64 * 1024;
constexpr mode_t kNewFileMode = 0666; // the umask decides, as for any file the user saves
constexpr mode_t kNewFolderMode = 0777;

// Asks the kernel for the path behind an open descriptor, so links in the name the user gave are
// already resolved. An empty result means the path could not be read.
std::string CanonicalOfFd(int fd)
{
    char buffer[PATH_MAX + 1];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), buffer, PATH_MAX);
    if (length <= 0)
        return {};
    // readlink writes no closing NUL, so the length has to come from its result.
    return std::string(buffer, std::size_t(length));
}

// A link or a plain file under this name fails with an error other than ENOENT, which is how
// OpenFolder tells it from a missing level.
int OpenChild(int parent, const std::string& name)
{
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace targetfolder

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    // Assigning an object to itself would otherwise close the descriptor it should keep.
    if (this != &other) {
        Reset();
        m_fd = other.Release();
    }
    return *this;
}

int UniqueFd::Release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void UniqueFd::Reset()
{
    if (m_fd >= 0) {
        // close may change errno. OpenFile sets errno and then returns while its local descriptor
        // is still open, so the caller's error code has to survive this call.
        const int saved = errno;
        ::close(m_fd);
        errno = saved;
    }
    m_fd = -1;
}

// Repeats after short writes until everything is out. On -1 some of the bytes may already be in
// the file.
int64_t DownloadFile::Write(const uint8_t* data, uint32_t length)
{
    if (!IsOpen()) {
        errno = EBADF;
        return -1;
    }
    uint32_t done = 0;
    while (done < length) {
        const ssize_t written = ::write(m_fd.Get(), data + done, length - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // Without this a write that makes no progress would repeat for ever.
        if (written == 0) {
            errno = EIO;
            return -1;
        }
        done += uint32_t(written);
    }
    return done;
}

bool DownloadFile::Truncate()
{
    // ftruncate leaves the file position where it was. After 100 received bytes, the next write
    // would otherwise start at 100 and leave 100 zero bytes before it.
    return IsOpen() && ::ftruncate(m_fd.Get(), 0) == 0 && ::lseek(m_fd.Get(), 0, SEEK_SET) == 0;
}

int64_t DownloadFile::SeekToEnd()
{
    return IsOpen() ? int64_t(::lseek(m_fd.Get(), 0, SEEK_END)) : -1;
}

void DownloadFile::CloseWithTime(int64_t unixSeconds)
{
    if (!IsOpen())
        return;
    // The access time is left alone. The time is set after the last write, since a later write
    // would replace it with the current time.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(unixSeconds), 0}};
    ::futimens(m_fd.Get(), times);
    m_fd.Reset();
}

bool DownloadTargetFolder::Open(const std::string& folder)
{
    // A failed Open leaves the object closed, not on the previous folder.
    Close();
    // A NUL would cut the name short at c_str() and open a different folder.
    if (folder.empty() || folder.find('\0') != std::string::npos)
        return false;
    // The folder itself is the user's choice: a link to it is followed once, here.
    UniqueFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.IsOpen())
        return false;
    std::string canonical = targetfolder::CanonicalOfFd(root.Get());
    if (canonical.empty())
        return false;
    m_root = std::move(root);
    m_canonical = std::move(canonical);
    return true;
}

void DownloadTargetFolder::Close()
{
    m_root.Reset();
    m_canonical.clear();
}

std::optional<std::vector<std::string>> DownloadTargetFolder::SplitRelative(const std::string& relative)
{
    if (relative.find('\0') != std::string::npos || (!relative.empty() && relative.front() == '/'))
        return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    // "a//b/" gives "a", an empty part, "b" and, at start 5 == size, a last empty part; the empty
    // ones drop out. An empty text passes once and gives no components.
    while (start <= relative.size()) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        const std::string_view part(relative.data() + start, end - start);
        if (part == "." || part == "..")
            return std::nullopt;
        if (!part.empty())
            parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

bool DownloadTargetFolder::IsPlainName(const std::string& name)
{
    // O_NOFOLLOW guards just the last component of a path, so OpenFile depends on the name having
    // no "/".
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// An unreadable path comes back empty and matches neither test, because Open never keeps an empty
// m_canonical.
bool DownloadTargetFolder::LiesUnderRoot(int fd) const
{
    const std::string canonical = targetfolder::CanonicalOfFd(fd);
    if (canonical == m_canonical)
        return true;
    // The closing slash keeps neighbours out: with the root "/home/u/dl", the folder "/home/u/dl2"
    // does not match "/home/u/dl/". The root "/" already ends in one.
    const std::string prefix = m_canonical == "/" ? m_canonical : m_canonical + "/";
    return canonical.size() > prefix.size() && canonical.compare(0, prefix.size(), prefix) == 0;
}

UniqueFd DownloadTargetFolder::OpenFolder(const std::string& relative, bool create, bool* refused)
{
    bool ignored = false;
    bool& refusal = refused ? *refused : ignored;
    refusal = false;
    const auto parts = SplitRelative(relative);
    if (!parts)
        refusal = true;
    if (!m_root.IsOpen() || !parts)
        return {};
    // A duplicate, so that the caller can close the result without closing the root.
    UniqueFd current(::dup(m_root.Get()));
    for (const std::string& part : *parts) {
        int next = targetfolder::OpenChild(current.Get(), part);
        if (next < 0 && errno == ENOENT && create) {
            // EEXIST means the level appeared in the meantime; opening it again decides whether it
            // is a real folder.
            if (::mkdirat(current.Get(), part.c_str(), targetfolder::kNewFolderMode) != 0 && errno != EEXIST)
                return {};
            next = targetfolder::OpenChild(current.Get(), part);
        }
        if (next < 0) {
            refusal = errno != ENOENT;
            return {};
        }
        current = UniqueFd(next);
    }
    if (!current.IsOpen())
        return {};
    // Asks where the opened folder is now, which also catches a level that was moved elsewhere
    // during the walk.
    if (!LiesUnderRoot(current.Get())) {
        refusal = true;
        return {};
    }
    return current;
}

bool DownloadTargetFolder::CreateFolders(const std::string& relative) { return OpenFolder(relative, true).IsOpen(); }

std::optional<DownloadTargetFolder::ExistingFile> DownloadTargetFolder::Inspect(int folder, const std::string& name,
                                                                                bool computeCrc, bool& refused) const
{
    refused = false;
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    if (!S_ISREG(status.st_mode)) {
        refused = true;
        return std::nullopt;
    }
    // The name may stand for something else by now, so the type is checked again on the
    // descriptor. O_NONBLOCK keeps the open from hanging if it has become a pipe.
    UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.IsOpen() || ::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    ExistingFile existing;
    existing.length = uint64_t(status.st_size);
    existing.modificationTime = int64_t(status.st_mtim.tv_sec);
    if (computeCrc) {
        auto buffer = std::make_unique<uint8_t[]>(targetfolder::kCrcBlockSize);
        uLong crc = ::crc32(0L, Z_NULL, 0);
        uint64_t read = 0;
        for (;;) {
            const ssize_t got = ::read(fd.Get(), buffer.get(), targetfolder::kCrcBlockSize);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            crc = ::crc32(crc, buffer.get(), uInt(got));
            read += uint64_t(got);
        }
        existing.crc = uint32_t(crc);
        // False when a read failed or the file changed its length while it was read.
        existing.crcComplete = read == existing.length;
    }
    return existing;
}

bool DownloadTargetFolder::OpenFile(int folder, const std::string& name, OpenMode mode, DownloadFile& file) const
{
    if (!IsPlainName(name)) {
        errno = EINVAL;
        return false;
    }
    int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
    // With O_EXCL the open fails if the name exists at all, even as a dangling link. KeepContent
    // adds no flag, so a missing file is an error there.
    if (mode == OpenMode::CreateNew)
        flags |= O_CREAT | O_EXCL;
    else if (mode == OpenMode::Truncate)
        flags |= O_TRUNC;
    UniqueFd fd(::openat(folder, name.c_str(), flags, targetfolder::kNewFileMode));
    if (!fd.IsOpen())
        return false;
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        errno = EINVAL;
        return false;
    }
    // Reached after all checks, so on failure the caller's file stays as it was.
    file.Adopt(std::move(fd));
    return true;
}

} // namespace rddatatransceiver
