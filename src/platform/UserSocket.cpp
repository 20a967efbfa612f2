#include "platform/UserSocket.h"

#include <unistd.h>

namespace rdplatform {

std::filesystem::path UserSocket::DefaultPath()
{
    return {};
}

UserSocket::UserSocket(int fd, std::filesystem::path path, uint64_t device, uint64_t inode)
    : m_fd(fd), m_path(std::move(path)), m_device(device), m_inode(inode)
{
}

std::unique_ptr<UserSocket> UserSocket::Listen(const std::filesystem::path&)
{
    return nullptr;
}

UserSocket::~UserSocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

UserSocket::Accepted UserSocket::Accept()
{
    return {};
}

UserSocket::Message UserSocket::Read(int)
{
    return {};
}

bool UserSocket::Send(const std::filesystem::path&, std::string_view)
{
    return false;
}

} // namespace rdplatform
