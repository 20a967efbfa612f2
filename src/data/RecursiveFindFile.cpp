#include "data/RecursiveFindFile.h"

#include "core/CThread.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"

#include <boost/format.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rddatatransceiver {

namespace {
// Named, so that the helpers stay apart from those of other files built in the same unit.
namespace recursivefind {

constexpr const wchar_t* kDefaultName = L"RecursiveFindFile";
constexpr const wchar_t* kReadErrorLine = L"RecursiveFindFile.searchInDirectory: FindNextFile error";

enum class EntryKind { Folder, File, Skip };

bool IsDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// A name must stay below the root: "a" or "a/b", never "/a", "", "." or "a/../b".
bool IsNameBelowRoot(std::string_view name)
{
    if (name.empty() || name.front() == '/')
        return false;
    for (std::size_t start = 0; start <= name.size();) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string_view part = name.substr(start, end - start);
        if (part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

void AppendName(std::string& path, const char* name)
{
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
}

// What the walk makes of an entry, from its own status: links to files count as the file, links
// to folders as a file of size 0 that is never entered, anything else is skipped.
EntryKind Classify(int folderFd, const char* name, const struct stat& own, uint64_t& size)
{
    if (S_ISDIR(own.st_mode))
        return EntryKind::Folder;
    if (S_ISREG(own.st_mode)) {
        size = static_cast<uint64_t>(own.st_size);
        return EntryKind::File;
    }
    if (!S_ISLNK(own.st_mode))
        return EntryKind::Skip;
    struct stat target {};
    if (::fstatat(folderFd, name, &target, 0) != 0)
        return EntryKind::Skip;
    if (S_ISREG(target.st_mode)) {
        size = static_cast<uint64_t>(target.st_size);
        return EntryKind::File;
    }
    if (S_ISDIR(target.st_mode)) {
        size = 0;
        return EntryKind::File;
    }
    return EntryKind::Skip;
}

// d_type spares a status call for folders and lets a plain file's size come from one call.
EntryKind ClassifyEntry(int folderFd, const dirent& entry, uint64_t& size)
{
    switch (entry.d_type) {
    case DT_DIR:
        return EntryKind::Folder;
    case DT_REG:
    case DT_LNK:
    case DT_UNKNOWN: {
        struct stat own {};
        if (::fstatat(folderFd, entry.d_name, &own, AT_SYMLINK_NOFOLLOW) != 0)
            return EntryKind::Skip;
        return Classify(folderFd, entry.d_name, own, size);
    }
    default:
        return EntryKind::Skip;
    }
}

bool IsRealFolder(int folderFd, const dirent& entry)
{
    if (entry.d_type != DT_UNKNOWN)
        return entry.d_type == DT_DIR;
    struct stat own {};
    return ::fstatat(folderFd, entry.d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(own.st_mode);
}

std::string AbsoluteRoot(const std::string& root)
{
    if (!root.empty() && root.front() == '/')
        return root;
    std::error_code ec;
    const std::filesystem::path current = std::filesystem::current_path(ec);
    if (ec)
        return root;
    std::string absolute = current.string();
    if (!root.empty())
        AppendName(absolute, root.c_str());
    return absolute;
}

} // namespace recursivefind
} // namespace

struct CRecursiveFindFile::OpenFolder {
    // A folder left closed (`open` false) reports ELOOP as its open error.
    OpenFolder(int parentFd, const char* entry, bool open)
    {
        if (!open) {
            openError = ELOOP;
            return;
        }
        // O_NOFOLLOW: a folder swapped for a link since it was listed is not entered.
        const int fd = ::openat(parentFd, entry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat own {};
        if (fd < 0 || ::fstat(fd, &own) != 0 || !(dir = ::fdopendir(fd))) {
            openError = errno;
            if (fd >= 0)
                ::close(fd);
            return;
        }
        id = FolderId{static_cast<uint64_t>(own.st_dev), static_cast<uint64_t>(own.st_ino)};
    }
    ~OpenFolder() { Close(); }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    int Fd() const { return ::dirfd(dir); }
    // The next entry, or null at the end or on an error, which is logged and reported once.
    dirent* Next(CRecursiveFindFile& search, int32_t& result)
    {
        errno = 0;
        if (dirent* entry = ::readdir(dir))
            return entry;
        const int error = errno;
        if (error != 0 && !readFailed) {
            readFailed = true;
            RD_LOG_LIMITED(*search.m_LogLimiter, recursivefind::kReadErrorLine, rdhelper::LogLevel::Error,
                           boost::wformat(L"%1% %2%") % recursivefind::kReadErrorLine % error);
            search.ReportFolderError(result, error);
        }
        return nullptr;
    }

    void Close()
    {
        if (dir)
            ::closedir(dir);
        dir = nullptr;
    }

    DIR* dir = nullptr;
    int openError = 0;
    FolderId id;
    bool readFailed = false;
};

std::size_t CRecursiveFindFile::FolderIdHash::operator()(const FolderId& id) const noexcept
{
    return std::hash<uint64_t>()(id.inode * 0x9E3779B97F4A7C15ull ^ id.device);
}

CRecursiveFindFile::CRecursiveFindFile(const std::wstring& name)
    : m_Name(name.empty() ? std::wstring(recursivefind::kDefaultName) : name),
      m_LogLimiter(std::make_unique<rdhelper::LogRepeatLimiter>([this] { return m_Name; }))
{
}

CRecursiveFindFile::~CRecursiveFindFile()
{
    if (const std::shared_ptr<rdhelper::CThread> thread = GetThread()) {
        thread->RequestStop();
        thread->Join();
    }
}

void CRecursiveFindFile::Start(const std::string& root, const std::vector<std::string>& names, uint32_t flags)
{
    m_Root = root;
    m_Names = names;
    m_Flags = flags;
    std::lock_guard<std::mutex> lock(m_ThreadLock);
    m_Thread = std::make_shared<rdhelper::CThread>([this] { Run(); });
    m_Thread->Start();
}

void CRecursiveFindFile::Stop()
{
    if (const std::shared_ptr<rdhelper::CThread> thread = GetThread())
        thread->RequestStop();
}

std::shared_ptr<rdhelper::CThread> CRecursiveFindFile::GetThread() const
{
    std::lock_guard<std::mutex> lock(m_ThreadLock);
    return m_Thread;
}

bool CRecursiveFindFile::StopRequested() const
{
    // Run only starts once Start has stored the thread, so the search thread reads it unlocked.
    return m_Thread->IsStopRequested();
}

void CRecursiveFindFile::Run()
{
    // Start has stored the thread once this lock is ours.
    { std::lock_guard<std::mutex> lock(m_ThreadLock); }
    RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"Thread: %1%") % m_Name);

    int32_t result = 0;
    m_SignalStarted(*this);

    // Paths handed to the slots are absolute, as those of a folder's entries always are.
    m_Root = recursivefind::AbsoluteRoot(m_Root);
    bool cancel = false;
    std::vector<std::string> folders;
    for (const std::string& name : m_Names) {
        if (StopRequested() || !VisitName(name, cancel, folders))
            break;
    }

    if (!cancel && !StopRequested()) {
        bool folderCancel = false;
        for (std::string& folder : folders) {
            if (folderCancel || StopRequested())
                break;
            const std::string entry = folder;
            SearchInDirectory(AT_FDCWD, entry.c_str(), folder, result, folderCancel);
        }
    }

    m_Thread->RequestStop();
    m_SignalFinished(*this, result);
}

bool CRecursiveFindFile::VisitName(const std::string& name, bool& cancel, std::vector<std::string>& folders)
{
    std::string_view trimmed = name;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.remove_suffix(1);

    int32_t error = 0;
    struct stat own {};
    std::string path = m_Root;
    if (recursivefind::IsNameBelowRoot(trimmed)) {
        recursivefind::AppendName(path, std::string(trimmed).c_str());
        if (::lstat(path.c_str(), &own) != 0)
            own.st_mode = 0;
    }
    if (own.st_mode == 0) {
        m_SignalError(*this, error);
        return false;
    }
    if (S_ISDIR(own.st_mode)) {
        folders.push_back(std::move(path));
        return true;
    }

    uint64_t size = 0;
    struct stat target {};
    const bool folderLink = S_ISLNK(own.st_mode) && ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    if (!folderLink) {
        // Non-blocking, so that a named pipe cannot hold the search.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            m_SignalError(*this, error);
            return false;
        }
        struct stat opened {};
        const bool sized = ::fstat(fd, &opened) == 0;
        ::close(fd);
        if (StopRequested())
            return false;
        if (sized)
            size = static_cast<uint64_t>(opened.st_size);
        else
            m_SignalError(*this, error);
    }
    if (StopRequested())
        return false;
    m_SignalFileFound(*this, path, size, cancel);
    return !cancel && !StopRequested();
}

void CRecursiveFindFile::ReportFolderError(int32_t& result, int error)
{
    result = error;
    if (!StopRequested())
        m_SignalError(*this, result);
}

void CRecursiveFindFile::SearchInDirectory(int parentFd, const char* entry, std::string& path, int32_t& result,
                                           bool& cancel)
{
    if (cancel || StopRequested())
        return;

    // Each level holds its folder open while its subfolders are walked (and while a slot waits on
    // the partner): a deeper tree is cut off rather than held open level by level.
    OpenFolder folder(parentFd, entry, m_Depth < kMaxDepth);
    if (folder.dir && !m_Visited.insert(folder.id).second)
        return;
    ++m_Depth;
    bool localCancel = false;
    if (!StopRequested() && !(m_Flags & eNoDirBeforeContent)) {
        m_SignalDirectory(*this, path, localCancel);
        if (localCancel)
            cancel = true;
    }

    if (!folder.dir) {
        ReportFolderError(result, folder.openError);
    } else {
        const bool hasSubfolders = ReportFiles(folder, path, result, localCancel);
        if (hasSubfolders && !localCancel && !StopRequested())
            SearchSubfolders(folder, path, result, cancel);
        folder.Close();
    }

    --m_Depth;
    if (!StopRequested() && (m_Flags & eDirAfterContent))
        m_SignalDirectory(*this, path, localCancel);
}

bool CRecursiveFindFile::ReportFiles(OpenFolder& folder, std::string& path, int32_t& result, bool& cancel)
{
    const int folderFd = folder.Fd();
    const std::size_t length = path.size();
    bool hasSubfolders = false;
    while (dirent* entry = folder.Next(*this, result)) {
        if (recursivefind::IsDotOrDotDot(entry->d_name))
            continue;
        uint64_t size = 0;
        const recursivefind::EntryKind kind = recursivefind::ClassifyEntry(folderFd, *entry, size);
        if (kind == recursivefind::EntryKind::Folder)
            hasSubfolders = true;
        if (kind != recursivefind::EntryKind::File)
            continue;
        if (StopRequested())
            break;
        recursivefind::AppendName(path, entry->d_name);
        // A slot's cancel holds back the subfolders only: the folder's files are all reported.
        m_SignalFileFound(*this, path, size, cancel);
        path.resize(length);
    }
    return hasSubfolders;
}

void CRecursiveFindFile::SearchSubfolders(OpenFolder& folder, std::string& path, int32_t& result, bool& cancel)
{
    // A second pass over the same handle finds the subfolders in the order of the first, so the
    // walk never holds a folder's list of names.
    ::rewinddir(folder.dir);
    const int folderFd = folder.Fd();
    const std::size_t length = path.size();
    while (!cancel && !StopRequested()) {
        dirent* const entry = folder.Next(*this, result);
        if (!entry)
            break;
        if (recursivefind::IsDotOrDotDot(entry->d_name) || !recursivefind::IsRealFolder(folderFd, *entry))
            continue;
        recursivefind::AppendName(path, entry->d_name);
        SearchInDirectory(folderFd, entry->d_name, path, result, cancel);
        path.resize(length);
    }
}

} // namespace rddatatransceiver
