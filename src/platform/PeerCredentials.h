// Who is at the other end of a loopback TCP connection, as the kernel records it: the user that
// created the peer's socket and, where /proc lets us see it, a process that holds that socket.
// Any local user can reach a loopback port, so the service learns its peers this way instead of
// trusting what they announce.
#pragma once

#include <cstdint>
#include <optional>

namespace rdplatform {

struct TcpPeerOwner {
    uint32_t userId = 0;
    uint64_t inode = 0; // of the peer's socket, for FindSocketProcess
};

// Asks the kernel (NETLINK_SOCK_DIAG, by the connection's exact addresses and ports) about the
// socket at the other end of the connected TCP socket `fd`. Empty when the peer is not on a
// loopback address, or its socket is no longer held open by any process (closed, time-wait):
// such a socket has no owner the kernel can vouch for.
std::optional<TcpPeerOwner> FindLoopbackTcpPeer(int fd);

// A process that holds the socket with this inode open (a scan of /proc/<pid>/fd); empty when no
// process that may be looked at holds it. Several processes can share one socket; one is named.
std::optional<int32_t> FindSocketProcess(uint64_t inode);

} // namespace rdplatform
