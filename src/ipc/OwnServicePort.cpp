#include "ipc/OwnServicePort.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/PrivateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string>

namespace rdhelper {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "rondelmarkd.port";
// "65535\n" and some room: anything longer is not ours.
constexpr std::size_t kMaxContent = 16;

fs::path PrivateFolder()
{
    return rdplatform::Paths::TemporaryFolder() / ("rondelmark-" + std::to_string(::geteuid()));
}

} // namespace

fs::path OwnServicePort::FilePath()
{
    return PrivateFolder() / kFileName;
}

bool OwnServicePort::Publish(uint16_t port)
{
    // Only the expected folder will do: a random stand-in is one that the agent never finds.
    if (rdplatform::PrivateFiles::TemporaryFolder() != PrivateFolder())
        return false;
    return rdplatform::AtomicFile::Write(FilePath(), std::to_string(port) + "\n", {.mode = 0600}) == 0;
}

void OwnServicePort::Withdraw(uint16_t port)
{
    if (Read() == port)
        ::unlink(FilePath().c_str());
}

std::optional<uint16_t> OwnServicePort::Read()
{
    if (!rdplatform::PrivateFiles::IsPrivateFolder(PrivateFolder()))
        return std::nullopt;
    const int fd = ::open(FilePath().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    char buffer[kMaxContent + 1] = {};
    ssize_t length = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
        length = ::read(fd, buffer, kMaxContent + 1);
    ::close(fd);
    if (length <= 0 || std::size_t(length) > kMaxContent)
        return std::nullopt;
    std::string text(buffer, std::size_t(length));
    if (text.back() == '\n')
        text.pop_back();
    if (text.empty() || text.size() > 5 || text.front() == '0')
        return std::nullopt;
    for (const char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    const unsigned long value = std::stoul(text);
    if (value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

} // namespace rdhelper
