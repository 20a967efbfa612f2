#include "platform/UserSocket.h"

#include "platform/Paths.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace rdplatform {

namespace {

// Ours and closed to everyone else; made so when it is missing.
bool MakePrivateFolder(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    struct stat info;
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return false;
    return true;
}

bool FillAddress(const fs::path& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.empty() || text.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, text.data(), text.size());
    return true;
}

bool PeerIsThisUser(int fd)
{
    struct ucred peer {};
    socklen_t length = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer &&
           peer.uid == ::geteuid();
}

std::string Reason(const char* step)
{
    return std::string(step) + ": " + std::strerror(errno);
}

} // namespace

fs::path UserSocket::DefaultPath()
{
    const fs::path runtime = Paths::RuntimeFolder();
    fs::path folder;
    if (!runtime.empty()) {
        struct stat info;
        if (::stat(runtime.c_str(), &info) != 0 || info.st_uid != ::geteuid())
            return {};
        folder = runtime / kFolderName;
    } else {
        folder = Paths::UserStateFolder();
    }
    if (!MakePrivateFolder(folder))
        return {};
    const fs::path path = folder / kSocketName;
    sockaddr_un address;
    return FillAddress(path, address) ? path : fs::path();
}

UserSocket::UserSocket(int fd, fs::path path, uint64_t device, uint64_t inode)
    : m_fd(fd), m_path(std::move(path)), m_device(device), m_inode(inode)
{
}

std::unique_ptr<UserSocket> UserSocket::Listen(const fs::path& path, std::string* problem)
{
    std::string ignored;
    std::string& reason = problem ? *problem : ignored;
    sockaddr_un address;
    if (!FillAddress(path, address)) {
        reason = "the path does not fit a socket address";
        return nullptr;
    }
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        reason = Reason("socket");
        return nullptr;
    }
    for (int attempt = 0;; ++attempt) {
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            break;
        if (errno != EADDRINUSE || attempt > 0) {
            reason = Reason("bind");
            ::close(fd);
            return nullptr;
        }
        // A socket file is there: alive when someone accepts connections on it.
        const int probe = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const bool live = probe >= 0 && (::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
                                         errno == EAGAIN);
        if (probe >= 0)
            ::close(probe);
        struct stat info;
        if (live || ::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid()) {
            reason = live ? "another instance listens there" : "something else is at the path";
            ::close(fd);
            return nullptr;
        }
        ::unlink(path.c_str());
    }
    struct stat info;
    if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &info) != 0 || ::listen(fd, 16) != 0) {
        reason = Reason("listen");
        ::unlink(path.c_str());
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<UserSocket>(new UserSocket(fd, path, info.st_dev, info.st_ino));
}

UserSocket::~UserSocket()
{
    // A later listener may have replaced a file we no longer answer at: only ours goes.
    struct stat info;
    if (::lstat(m_path.c_str(), &info) == 0 && info.st_dev == m_device && info.st_ino == m_inode)
        ::unlink(m_path.c_str());
    ::close(m_fd);
}

UserSocket::Accepted UserSocket::Accept()
{
    const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return {errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED ? Status::None
                                                                                                  : Status::Failed,
                -1};
    if (!PeerIsThisUser(fd)) {
        ::close(fd);
        return {Status::Refused, -1};
    }
    return {Status::Ok, fd};
}

UserSocket::Message UserSocket::Read(int fd)
{
    std::string buffer(kMaxMessageSize + 1, '\0');
    ssize_t got;
    while ((got = ::recv(fd, buffer.data(), buffer.size(), MSG_TRUNC)) < 0 && errno == EINTR) {
    }
    if (got < 0)
        return {errno == EAGAIN || errno == EWOULDBLOCK ? Status::None : Status::Failed, {}};
    if (got == 0)
        return {Status::Closed, {}};
    // MSG_TRUNC gives the packet's whole length, also of one longer than the buffer.
    if (static_cast<std::size_t>(got) > kMaxMessageSize)
        return {Status::Refused, {}};
    buffer.resize(static_cast<std::size_t>(got));
    return {Status::Ok, std::move(buffer)};
}

bool UserSocket::Send(const fs::path& path, std::string_view message)
{
    sockaddr_un address;
    if (message.empty() || message.size() > kMaxMessageSize || !FillAddress(path, address))
        return false;
    // Non-blocking: a listener whose queue is full is not waited for.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool sent = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                      PeerIsThisUser(fd) &&
                      ::send(fd, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
    ::close(fd);
    return sent;
}

} // namespace rdplatform
