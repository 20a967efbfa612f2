#include "platform/FileMove.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>

namespace rdplatform {

namespace fs = std::filesystem;

bool FileMove::Move(const fs::path& from, const fs::path& to)
{
    // RENAME_NOREPLACE: no window in which another file at the destination could be replaced.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to, ec)))
        return false;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        fs::remove_all(to, ec);
        return false;
    }
    fs::remove_all(from, ec);
    return true;
}

} // namespace rdplatform
