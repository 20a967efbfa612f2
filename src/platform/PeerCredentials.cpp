#include "platform/PeerCredentials.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace rdplatform {

namespace {

// One end of a TCP connection in the form the diagnostics request takes: the address as four
// 32-bit words (an IPv4 address in the first), the port in network order.
struct DiagEndpoint {
    uint8_t family = 0;
    uint32_t address[4] = {};
    uint16_t port = 0;
};

bool IsLoopback(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    }
    if (address.ss_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&v6))
            return true;
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

DiagEndpoint ToDiag(const sockaddr_storage& address)
{
    DiagEndpoint end;
    end.family = uint8_t(address.ss_family);
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        end.address[0] = v4.sin_addr.s_addr;
        end.port = v4.sin_port;
    } else {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        std::memcpy(end.address, &v6.sin6_addr, sizeof end.address);
        end.port = v6.sin6_port;
    }
    return end;
}

// The same end as the other family sees it: a dual-stack socket reaches 127.0.0.1 as
// ::ffff:127.0.0.1, and an IPv4 socket is reached by an IPv6 one that way.
std::optional<DiagEndpoint> OtherFamily(const DiagEndpoint& end)
{
    DiagEndpoint other = end;
    if (end.family == AF_INET) {
        other.family = AF_INET6;
        other.address[0] = other.address[1] = 0;
        other.address[2] = htonl(0xffff);
        other.address[3] = end.address[0];
        return other;
    }
    if (end.address[0] == 0 && end.address[1] == 0 && end.address[2] == htonl(0xffff)) {
        other.family = AF_INET;
        other.address[0] = end.address[3];
        other.address[1] = other.address[2] = other.address[3] = 0;
        return other;
    }
    return std::nullopt;
}

class NetlinkSocket {
public:
    NetlinkSocket() : m_fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
    ~NetlinkSocket()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// The socket whose own end is `source` and whose peer is `destination`, looked up exactly.
std::optional<TcpPeerOwner> QuerySocket(const DiagEndpoint& source, const DiagEndpoint& destination)
{
    NetlinkSocket netlink;
    if (netlink.Get() < 0)
        return std::nullopt;

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = source.family;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = source.port;
    message.request.id.idiag_dport = destination.port;
    std::memcpy(message.request.id.idiag_src, source.address, sizeof source.address);
    std::memcpy(message.request.id.idiag_dst, destination.address, sizeof destination.address);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(netlink.Get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return std::nullopt;

    alignas(nlmsghdr) char answer[8192];
    ssize_t length;
    do {
        length = recv(netlink.Get(), answer, sizeof answer, 0);
    } while (length < 0 && errno == EINTR);
    if (length <= 0)
        return std::nullopt;
    int remaining = int(length);
    // NLMSG_OK spelled out: the macro compares the signed length with an unsigned one.
    for (auto* header = reinterpret_cast<nlmsghdr*>(answer);
         remaining >= int(sizeof(nlmsghdr)) && header->nlmsg_len >= sizeof(nlmsghdr) &&
         header->nlmsg_len <= uint32_t(remaining);
         header = NLMSG_NEXT(header, remaining)) {
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return std::nullopt; // NLMSG_ERROR: no such socket
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        if (found->id.idiag_sport != source.port || found->id.idiag_dport != destination.port)
            continue;
        // A time-wait socket reports user 0 and no inode; an orphan has no inode. Neither is held
        // by a process that could speak on the connection.
        if (found->idiag_state == TCP_TIME_WAIT || found->idiag_inode == 0)
            return std::nullopt;
        return TcpPeerOwner{found->idiag_uid, found->idiag_inode};
    }
    return std::nullopt;
}

} // namespace

std::optional<TcpPeerOwner> FindLoopbackTcpPeer(int fd)
{
    sockaddr_storage local{};
    sockaddr_storage remote{};
    socklen_t localLength = sizeof local;
    socklen_t remoteLength = sizeof remote;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0)
        return std::nullopt;
    if ((local.ss_family != AF_INET && local.ss_family != AF_INET6) || !IsLoopback(remote))
        return std::nullopt;
    // The peer's own end is our remote one.
    const DiagEndpoint peerSource = ToDiag(remote);
    const DiagEndpoint peerDestination = ToDiag(local);
    if (auto owner = QuerySocket(peerSource, peerDestination))
        return owner;
    const auto otherSource = OtherFamily(peerSource);
    const auto otherDestination = OtherFamily(peerDestination);
    if (otherSource && otherDestination)
        return QuerySocket(*otherSource, *otherDestination);
    return std::nullopt;
}

std::optional<int32_t> FindSocketProcess(uint64_t inode)
{
    if (inode == 0)
        return std::nullopt;
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    DIR* processes = opendir("/proc");
    if (!processes)
        return std::nullopt;
    std::optional<int32_t> found;
    while (!found) {
        const dirent* process = readdir(processes);
        if (!process)
            break;
        char* end = nullptr;
        const long pid = std::strtol(process->d_name, &end, 10);
        if (*end != '\0' || pid <= 0)
            continue;
        const std::string folder = std::string("/proc/") + process->d_name + "/fd";
        DIR* descriptors = opendir(folder.c_str());
        if (!descriptors)
            continue; // another user's process, or gone
        while (const dirent* descriptor = readdir(descriptors)) {
            if (descriptor->d_name[0] == '.')
                continue;
            char target[64];
            const std::string link = folder + "/" + descriptor->d_name;
            const ssize_t length = readlink(link.c_str(), target, sizeof target);
            if (length == ssize_t(wanted.size()) && wanted.compare(0, wanted.size(), target, size_t(length)) == 0) {
                found = int32_t(pid);
                break;
            }
        }
        closedir(descriptors);
    }
    closedir(processes);
    return found;
}

} // namespace rdplatform
