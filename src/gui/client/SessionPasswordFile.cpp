#include "gui/client/SessionPasswordFile.h"

#include "core/TextConversion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace rdgui {

namespace {

// A password is a line of text; anything longer is not the file that was meant.
constexpr std::size_t kMaxFileSize = 4096;

SessionPasswordFileResult Refuse(const std::string& path, const std::string& why)
{
    return {std::nullopt, "session password file " + path + ": " + why};
}

bool IsUtf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        if (lead < 0x80)
            extra = 0;
        else if ((lead & 0xE0) == 0xC0 && lead >= 0xC2)
            extra = 1;
        else if ((lead & 0xF0) == 0xE0)
            extra = 2;
        else if ((lead & 0xF8) == 0xF0 && lead <= 0xF4)
            extra = 3;
        else
            return false;
        if (i + extra >= text.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

} // namespace

SessionPasswordFileResult ReadSessionPasswordFile(const std::string& path)
{
    if (path.empty())
        return Refuse(path, "no path given");
    // Opened first and then examined, so that what is examined is what is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return Refuse(path, std::strerror(errno));
    struct stat info {};
    std::string text;
    std::string problem;
    if (::fstat(fd, &info) != 0)
        problem = std::strerror(errno);
    else if (!S_ISREG(info.st_mode))
        problem = "not a regular file";
    else if (info.st_uid != ::getuid())
        problem = "not owned by this user";
    else if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        problem = "readable or writable by others; make it mode 0600 (chmod 600)";
    else if (info.st_size <= 0)
        problem = "empty";
    else if (static_cast<std::size_t>(info.st_size) > kMaxFileSize)
        problem = "larger than a password";
    else {
        std::vector<char> buffer(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (done < buffer.size()) {
            const ssize_t got = ::read(fd, buffer.data() + done, buffer.size() - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        text.assign(buffer.data(), done);
        std::fill(buffer.begin(), buffer.end(), '\0');
    }
    ::close(fd);
    if (!problem.empty())
        return Refuse(path, problem);
    const std::size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos)
        text.resize(end);
    if (text.empty())
        return Refuse(path, "its first line is empty");
    if (!IsUtf8(text)) {
        std::fill(text.begin(), text.end(), '\0');
        return Refuse(path, "not UTF-8 text");
    }
    SessionPasswordFileResult result{rdhelper::Utf8ToWString(text), {}};
    std::fill(text.begin(), text.end(), '\0');
    return result;
}

} // namespace rdgui
