#include "ipc/RDProcessLock.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "platform/LockFile.h"
#include "platform/Paths.h"

#include <boost/format.hpp>

#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using rdplatform::Paths;

namespace {

// A folder that no other user can replace files in: ours or root's, and sticky when others may
// write to it.
bool IsSafeSharedFolder(const fs::path& folder)
{
    struct stat info;
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    if (info.st_uid != 0 && info.st_uid != ::geteuid())
        return false;
    return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (info.st_mode & S_ISVTX) != 0;
}

fs::path UserLockFolder()
{
    const fs::path runtime = Paths::RuntimeFolder();
    if (!runtime.empty())
        return runtime;
    const fs::path state = Paths::UserStateFolder();
    std::error_code ec;
    fs::create_directories(state, ec);
    if (ec)
        return {};
    fs::permissions(state, fs::perms::owner_all, ec);
    return state;
}

void LogFallback(const wchar_t* from, const fs::path& folder)
{
    RD_LOG(rdhelper::LogLevel::Warning, boost::wformat(L"RDProcessLock: no usable folder for the %1% lock (%2%)") % from %
                                            rdhelper::Utf8ToWString(folder.string()));
}

} // namespace

fs::path RDProcessLock::LockPath(int scope)
{
    const fs::path global = Paths::MachineLockFolder();
    if (scope == User) {
        const fs::path folder = UserLockFolder();
        if (!folder.empty() && IsSafeSharedFolder(folder))
            return folder / kLockFileName;
        LogFallback(L"user", folder);
        return global / UserFallbackName();
    }
    if (IsSafeSharedFolder(global))
        return global / kLockFileName;
    // Without the machine's lock folder the instance is at least alone for its user.
    LogFallback(L"global", global);
    const fs::path folder = UserLockFolder();
    return folder.empty() ? global / kLockFileName : folder / kMachineFallbackName;
}

std::string RDProcessLock::UserFallbackName()
{
    return ".Rondelmark." + std::to_string(::geteuid()) + ".lock";
}

std::unique_ptr<RDProcessLock> RDProcessLock::globalLock()
{
    return std::make_unique<RDProcessLock>(Global, true);
}

std::unique_ptr<RDProcessLock> RDProcessLock::userLock()
{
    return std::make_unique<RDProcessLock>(User, true);
}

RDProcessLock::RDProcessLock(int scope, bool lockImmediately)
    : m_mode(scope == User ? rdplatform::LockFile::kPrivateMode : rdplatform::LockFile::kSharedMode),
      m_lockName(LockPath(scope).string())
{
    if (lockImmediately)
        lock();
}

RDProcessLock::~RDProcessLock()
{
    unlock();
    m_lockName.clear();
}

void RDProcessLock::lock()
{
    if (m_locked)
        return;
    if (!m_file)
        m_file = std::make_unique<rdplatform::LockFile>(m_lockName, m_mode);
    m_locked = m_file->TryLock();
    // Both locks may lie in the machine's folder, where any user can make a file at their names
    // and hold it: only a file of this user speaks for this user's instances, and for the machine's
    // instances only one of root's or of this user's.
    struct stat info {};
    const auto speaksForInstances = [&] {
        return info.st_uid == ::geteuid() || (m_mode == rdplatform::LockFile::kSharedMode && info.st_uid == 0);
    };
    if (m_file->Descriptor() >= 0 && (::fstat(m_file->Descriptor(), &info) != 0 || !speaksForInstances())) {
        RD_LOG(rdhelper::LogLevel::Warning, boost::wformat(L"RDProcessLock: %1% belongs to user %2%; not used") %
                                                rdhelper::Utf8ToWString(m_lockName) % info.st_uid);
        m_file.reset();
        m_locked = false;
    }
}

void RDProcessLock::unlock()
{
    if (!m_file)
        return;
    m_file->Unlock();
    m_file.reset();
    m_locked = false;
}

int RDProcessLock::lockFile() const
{
    return m_file ? m_file->Descriptor() : -1;
}
