#include "platform/PrivateFiles.h"

#include "platform/Paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace rdplatform {

namespace fs = std::filesystem;

bool PrivateFiles::IsPrivateFolder(const fs::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

fs::path PrivateFiles::TemporaryFolder()
{
    const std::string prefix = "rondelmark-" + std::to_string(::geteuid());
    const fs::path expected = Paths::TemporaryFolder() / prefix;
    ::mkdir(expected.c_str(), 0700);
    if (IsPrivateFolder(expected))
        return expected;

    static std::mutex lock;
    static fs::path made;
    std::lock_guard guard(lock);
    if (made.empty() || !IsPrivateFolder(made)) {
        std::string pattern = (Paths::TemporaryFolder() / (prefix + "-XXXXXX")).string();
        made = ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
    }
    return made;
}

bool PrivateFiles::CreateExclusive(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace rdplatform
