/*
 * Turns received entries into folders and regular files by walking directory descriptors instead
 * of path strings. Open resolves the parent folder, creates the entry and keeps the parent's
 * descriptor and the last name, so that an abort or discard can remove the file after Close. A
 * folder has to be opened before the entries inside it. The lock is recursive because the methods
 * call one another, and events are raised while it is held.
 */
#include "data/FileWriterLinux.h"

#include "core/FileSystemText.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "session/HelperFuncs.h"

#include <boost/format.hpp>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rddatatransceiver {

namespace {
namespace filewriter {

constexpr std::size_t kLoggedPathLength = 512;
constexpr const wchar_t* kCreateFailed = L"FileWriter: could not create file %1%";
constexpr const wchar_t* kWriteFailed = L"FileWriter: could write %1% bytes to file";
constexpr const wchar_t* kClosedWrite = L"FileWriter: write attempt to closed file %1% bytes";
constexpr const wchar_t* kDeleteInAbort = L"FileWriter: unable to delete file in abort operation";
constexpr const wchar_t* kDeleteInDiscard = L"FileWriter: unable to delete file in abort operation: %1%";
constexpr const wchar_t* kDeleteError = L"%1% (%2%)";

// The parts of a relative path, or nothing when a part is empty, "." or "..", the path is
// absolute or it holds a NUL.
bool SplitRelative(const std::string& name, std::vector<std::string>& parts)
{
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos)
        return false;
    // Runs up to start == name.size() so that a trailing slash is refused: for "a/" the second
    // round starts at 2 and cuts an empty part. For "a/b" start ends at 4 and the loop stops.
    for (std::size_t start = 0; start <= name.size();) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        std::string part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        parts.push_back(std::move(part));
        start = end + 1;
    }
    return true;
}

std::wstring Shown(const std::wstring& path)
{
    return rdclientbase::HelperFuncs::LogField(path, kLoggedPathLength);
}

void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace filewriter
} // namespace

IFileWriter::IFileWriter(OwnerAndCallback ownerAndCallback, int32_t receptionId, std::wstring destinationFolder)
    : m_owner(std::move(ownerAndCallback.owner)),
      m_callback(ownerAndCallback.callback),
      m_receptionId(receptionId),
      m_destinationFolder(std::move(destinationFolder))
{
}

IFileWriter::~IFileWriter() = default;

void IFileWriter::Raise(int32_t type, uint32_t bytes, const std::wstring& path) const
{
    if (!m_callback)
        return;
    FileWriterEvent event;
    event.type = type;
    event.receptionId = m_receptionId;
    event.bytes = bytes;
    event.path = path;
    m_callback(m_owner.lock(), event);
}

CFileWriterLinux::CFileWriterLinux(OwnerAndCallback ownerAndCallback, int32_t receptionId,
                                   const std::wstring& destinationFolder)
    : IFileWriter(std::move(ownerAndCallback), receptionId,
                  rdhelper::Utf8ToWString(rdhelper::NarrowFromWString(destinationFolder))),
      m_log(std::make_unique<rdhelper::LogRepeatLimiter>([] { return std::wstring(L"FileWriter"); }))
{
}

CFileWriterLinux::~CFileWriterLinux()
{
    std::lock_guard lock(m_lock);
    Close(false);
    CloseDescriptors();
}

void CFileWriterLinux::CloseDescriptors()
{
    filewriter::CloseFd(m_fileParentFd);
    filewriter::CloseFd(m_destinationFd);
}

bool CFileWriterLinux::OpenDestination()
{
    // Opened on first need and kept, so later entries land in the same folder even if it is
    // renamed meanwhile. After a failure the next entry tries again.
    if (m_destinationFd >= 0)
        return true;
    // The folder is this side's choice, so a link to it is followed; nothing below it is.
    m_destinationFd = ::open(rdhelper::NarrowFromWString(m_destinationFolder).c_str(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return m_destinationFd >= 0;
}

// For "a/b/c.txt", `last` becomes "c.txt" and "a/b" must be in m_createdFolders before the walk
// starts. The caller owns the returned descriptor; for a plain name it is a duplicate, so closing
// it leaves m_destinationFd open.
int CFileWriterLinux::OpenParent(const std::string& name, std::string& last)
{
    std::vector<std::string> parts;
    if (!filewriter::SplitRelative(name, parts) || !OpenDestination())
        return -1;
    last = parts.back();
    parts.pop_back();
    if (parts.empty())
        return ::fcntl(m_destinationFd, F_DUPFD_CLOEXEC, 0);
    std::string prefix;
    for (const std::string& part : parts)
        prefix += prefix.empty() ? part : "/" + part;
    if (m_createdFolders.count(prefix) == 0)
        return -1;
    int fd = ::fcntl(m_destinationFd, F_DUPFD_CLOEXEC, 0);
    for (const std::string& part : parts) {
        if (fd < 0)
            return -1;
        // O_NOFOLLOW at each level makes the walk fail if a recorded folder has since been
        // replaced by a link.
        const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return fd;
}

// Relies on Open having set m_info, which decides between folder and file. parentFd is closed on
// each path except the successful file one, where m_fileParentFd takes it over.
bool CFileWriterLinux::OpenEntry(const std::string& name)
{
    std::string last;
    int parentFd = OpenParent(name, last);
    if (parentFd < 0)
        return false;
    if (m_info.IsDirectory()) {
        // An existing folder of the name is taken as it is, a link or a file in its place is not.
        struct stat status {};
        const bool made = ::mkdirat(parentFd, last.c_str(), 0777) == 0 ||
                          (errno == EEXIST && ::fstatat(parentFd, last.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISDIR(status.st_mode));
        ::close(parentFd);
        // A folder that already existed is recorded too; otherwise OpenParent would refuse the
        // entries inside it.
        if (made)
            m_createdFolders.insert(name);
        return made;
    }
    // O_NONBLOCK: a FIFO planted under the name must not block the open; it is refused below.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK |
                      (m_overwriteConfirmed ? O_TRUNC : O_EXCL);
    // Without confirmation O_EXCL makes an existing name fail; with it O_TRUNC empties the file.
    // The checks use the descriptor, not the name, so what they test is what Write will fill.
    // Blocking mode is restored for those writes.
    const int fd = ::openat(parentFd, last.c_str(), flags, 0666);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        if (fd >= 0)
            ::close(fd);
        ::close(parentFd);
        return false;
    }
    m_fd = fd;
    filewriter::CloseFd(m_fileParentFd);
    m_fileParentFd = parentFd;
    m_fileEntry = last;
    return true;
}

bool CFileWriterLinux::Open(const LegacyFileInfo& info)
{
    std::lock_guard lock(m_lock);
    if (m_transferEnded)
        return false;
    // Must come before m_info changes, since FileClosed takes the previous file's path from it.
    Close(false);
    m_info = info;
    const std::string& name = m_info.GetNarrowName();
    if (!OpenEntry(name)) {
        std::string target = rdhelper::NarrowFromWString(m_destinationFolder);
        if (target.empty() || target.back() != '/')
            target += '/';
        target += name;
        const std::wstring path = rdhelper::Utf8ToWString(target);
        RD_LOG_LIMITED(*m_log, filewriter::kCreateFailed, rdhelper::LogLevel::Error,
                       boost::wformat(filewriter::kCreateFailed) % filewriter::Shown(path));
        Raise(FileCreateFailed, 0, path);
        return false;
    }
    // A folder leaves m_fd at -1, so it gets FileOpened but no FileClosed, and Write fails until a
    // file is opened.
    if (!m_info.IsDirectory())
        m_info.SetPath(m_destinationFolder);
    Raise(FileOpened, 0, {});
    return true;
}

bool CFileWriterLinux::Write(const uint8_t* data, uint32_t length)
{
    std::lock_guard lock(m_lock);
    if (m_fd < 0) {
        RD_LOG_LIMITED(*m_log, filewriter::kClosedWrite, rdhelper::LogLevel::Error,
                       boost::wformat(filewriter::kClosedWrite) % length);
        return false;
    }
    uint32_t written = 0;
    // A single write may take only part of the data: of 1000 bytes it may accept 600, and the next
    // round sends 400 from data + 600. One DataWritten then reports 1000. A failure raises no
    // event and leaves the file open with what was written so far.
    while (written < length) {
        const ssize_t n = ::write(m_fd, data + written, length - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            RD_LOG_LIMITED(*m_log, filewriter::kWriteFailed, rdhelper::LogLevel::Error,
                           boost::wformat(filewriter::kWriteFailed) % length);
            return false;
        }
        written += uint32_t(n);
    }
    Raise(DataWritten, written, {});
    return true;
}

bool CFileWriterLinux::Close(bool /*flag*/)
{
    std::lock_guard lock(m_lock);
    if (m_fd < 0)
        return false;
    // Resets m_fd before the event, so a callback that calls Close again gets false instead of a
    // second FileClosed.
    filewriter::CloseFd(m_fd);
    Raise(FileClosed, 0, m_info.GetFullPath());
    return true;
}

// The owner sees FileClosed first and then eventType, both with the file's path, and the second
// one comes even if the removal failed. With no file open it returns false and raises nothing.
// Folders already created stay.
bool CFileWriterLinux::AbortCurrent(int32_t eventType)
{
    std::lock_guard lock(m_lock);
    if (!Close(false))
        return false;
    if (!DeleteFile())
        RD_LOG_LIMITED(*m_log, filewriter::kDeleteInAbort, rdhelper::LogLevel::Error,
                       std::wstring(filewriter::kDeleteInAbort));
    Raise(eventType, 0, m_info.GetFullPath());
    return true;
}

bool CFileWriterLinux::AbortFile()
{
    return AbortCurrent(FileAborted);
}

bool CFileWriterLinux::AbortTransfer()
{
    std::lock_guard lock(m_lock);
    // Ended also when no file is open: the reception's thread may be about to open the next.
    m_transferEnded = true;
    // The result says whether a file was open; the transfer has ended either way.
    return AbortCurrent(TransferAborted);
}

bool CFileWriterLinux::Finish()
{
    std::lock_guard lock(m_lock);
    Close(false);
    // From here on an entry with folder parts is refused until its folder has been opened again.
    m_createdFolders.clear();
    Raise(TransferFinished, 0, m_destinationFolder);
    return true;
}

// Unlike AbortFile, it raises no abort event, only the FileClosed from Close, and having no open
// file counts as success.
bool CFileWriterLinux::Discard()
{
    std::lock_guard lock(m_lock);
    if (!Close(false))
        return true;
    if (!DeleteFile()) {
        RD_LOG_LIMITED(*m_log, filewriter::kDeleteInDiscard, rdhelper::LogLevel::Error,
                       boost::wformat(filewriter::kDeleteInDiscard) % filewriter::Shown(m_info.GetFullPath()));
        return false;
    }
    return true;
}

bool CFileWriterLinux::DeleteFile()
{
    std::lock_guard lock(m_lock);
    if (m_fileParentFd < 0 || m_fileEntry.empty())
        return false;
    // Relative to the folder it was created in, so a folder renamed or swapped for a link since
    // then does not redirect the removal.
    const bool removed = ::unlinkat(m_fileParentFd, m_fileEntry.c_str(), 0) == 0;
    // Saved at once, because the logging calls below may change errno.
    const int error = errno;
    if (!removed && error != ENOENT)
        RD_LOG_LIMITED(*m_log, filewriter::kDeleteError, rdhelper::LogLevel::Error,
                       boost::wformat(filewriter::kDeleteError) % L"DeleteFile" %
                           rdhelper::Utf8ToWString(std::strerror(error)));
    // Forgotten even when the removal failed, so a second call returns false without touching a
    // file created later under that name.
    m_fileEntry.clear();
    return removed;
}

} // namespace rddatatransceiver
