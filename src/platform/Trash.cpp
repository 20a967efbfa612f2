#include "platform/Trash.h"

#include "platform/FileMove.h"
#include "platform/Paths.h"

#include <cerrno>
#include <ctime>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rdplatform {

namespace fs = std::filesystem;

namespace {

// "name", "name.2", "name.3" ... before the trash is given up as full of that name.
constexpr int kMaxTrashNameTries = 10000;

std::string DeletionDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

bool MakeTrashFolder(const fs::path& folder)
{
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

bool WriteTrashNote(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

} // namespace

fs::path Trash::HomeTrashFolder()
{
    const std::string dataHome = EnvironmentValue("XDG_DATA_HOME");
    const fs::path base = !dataHome.empty() && dataHome[0] == '/' ? fs::path(dataHome) : Paths::HomeFolder() / ".local/share";
    return base / "Trash/";
}

std::string Trash::EscapedPath(const std::string& path)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string escaped;
    for (const unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~' || c == '/') {
            escaped += char(c);
        } else {
            escaped += '%';
            escaped += kHex[c >> 4];
            escaped += kHex[c & 15];
        }
    }
    return escaped;
}

bool Trash::MoveToTrash(const fs::path& path)
{
    std::error_code error;
    const fs::path item = fs::absolute(path, error).lexically_normal();
    struct stat status {};
    if (error || !item.has_filename() || ::lstat(item.c_str(), &status) != 0)
        return false;
    const fs::path trash = HomeTrashFolder().parent_path();
    const fs::path files = trash / "files", info = trash / "info";
    fs::create_directories(trash.parent_path(), error);
    if (!MakeTrashFolder(trash) || !MakeTrashFolder(files) || !MakeTrashFolder(info))
        return false;
    const std::string name = item.filename().string();
    const std::string note = "[Trash Info]\nPath=" + EscapedPath(item.string()) + "\nDeletionDate=" + DeletionDate() + "\n";
    for (int attempt = 1; attempt <= kMaxTrashNameTries; ++attempt) {
        const std::string candidate = attempt == 1 ? name : name + "." + std::to_string(attempt);
        // The note is made first and exclusively: it reserves the name in files/ as well.
        const fs::path notePath = info / (candidate + ".trashinfo");
        const int fd = ::open(notePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        const bool written = WriteTrashNote(fd, note);
        ::close(fd);
        if (written && FileMove::Move(item, files / candidate))
            return true;
        ::unlink(notePath.c_str());
        // A name taken in files/ without its note: try the next one.
        if (!written || fs::exists(fs::symlink_status(files / candidate, error)) == false)
            return false;
    }
    return false;
}

} // namespace rdplatform
