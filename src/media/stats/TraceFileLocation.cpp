/*
 * Turns a requested trace name into an open, append-only descriptor and the path it was opened
 * under. Create cuts the name, tries the log folder through OpenIn and then the private folder
 * through the same function, so a file has to pass the same checks in either place. The private
 * folder made here is remembered for the process behind a mutex. SizeBound reads its setting at
 * the time of the call and leaves the counting to the caller.
 */
#include "media/stats/TraceFileLocation.h"

#include "core/CLogging.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace rdmultimedia::TraceFileLocation {

namespace {

constexpr uint64_t kDefaultBoundMiB = 64;

bool IsNameCharacter(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'.' || c == L'_' ||
           c == L'-';
}

// A folder only we can write: ours, a directory, no group or other bits.
bool IsPrivateFolder(const std::string& folder)
{
    // lstat judges a link itself, so a link to a directory is no folder here. Mode 0700 passes,
    // 0750 does not.
    struct stat st {};
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

std::string Join(const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

} // namespace

std::wstring CutName(const std::wstring& name)
{
    // A slash is dropped, so the result cannot lead into another folder: "../a b" becomes "..ab".
    // A name without an allowed character comes out empty, which OpenIn refuses.
    std::wstring cut;
    for (const wchar_t c : name)
        if (IsNameCharacter(c))
            cut += c;
    return cut;
}

std::string PrivateFolder()
{
    static std::mutex lock;
    static std::string made;
    std::lock_guard guard(lock);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && IsPrivateFolder(runtime))
        return runtime;
    // The remembered folder may have been removed or opened to others since, so it is checked
    // again and, if it fails, replaced by a new one.
    if (!made.empty() && IsPrivateFolder(made))
        return made;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = Join(tmp && *tmp ? tmp : "/tmp", "rondelmark-traces-XXXXXX");
    if (!::mkdtemp(pattern.data()))
        return {};
    made = pattern; // mkdtemp makes it 0700
    return made;
}

int OpenIn(const std::string& folder, const std::string& fileName, bool truncate)
{
    // Join returns the bare name for an empty folder, which would open in the working directory. A
    // PrivateFolder that failed ends here too.
    if (folder.empty() || fileName.empty())
        return -1;
    const std::string path = Join(folder, fileName);
    // No O_TRUNC here: a file of someone else must be refused before anything of it changes.
    // O_NONBLOCK: a planted FIFO would otherwise hold the open until someone reads it; on a
    // regular file it changes nothing.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return -1;
    // The checks read the descriptor, not the path, so they hold for the very file that is written
    // even if the name is changed meanwhile.
    struct stat st {};
    // A second name of the file is a hard link planted in the folder: writing would change a
    // file elsewhere.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"JitterRecorder: %1% is not a file of this user, not written") % rdhelper::Utf82WString(path));
        ::close(fd);
        return -1;
    }
    if (truncate && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int Create(const std::wstring& fileName, bool truncate, std::string& path)
{
    const std::string name = rdhelper::WStringToUtf8(CutName(fileName));
    const std::string logFolder = rdhelper::WStringToUtf8(rdhelper::CLogging::Instance().GetLogDirectory());
    int fd = OpenIn(logFolder, name, truncate);
    if (fd >= 0) {
        path = Join(logFolder, name);
    } else {
        RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"Failed to create JitterRecord logfile in %1%") %
                                             rdhelper::Utf82WString(Join(logFolder, name)));
        const std::string folder = PrivateFolder();
        fd = OpenIn(folder, name, truncate);
        if (fd < 0) {
            RD_LOG(rdhelper::LogLevel::Error, L"JitterRecorder unable to create logfile");
            return -1;
        }
        path = Join(folder, name);
    }
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"JitterRecorder write log to %1%") % rdhelper::Utf82WString(path));
    return fd;
}

uint64_t SizeBound()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    const int32_t mib = settings ? settings->GetInt(rdshared::UserSettingsKeys::MultiMedia_AudioJitterTraceMaxMB) : 0;
    // The shift is done in 64 bits: 4096 MiB gives 4,294,967,296. Missing settings, 0 or a
    // negative value give 64 << 20 = 67,108,864.
    return uint64_t(mib > 0 ? mib : kDefaultBoundMiB) << 20;
}

} // namespace rdmultimedia::TraceFileLocation
