#include "platform/PeerCredentials.h"

#include "support/RawLoopback.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/wait.h>

using rdplatform::FindLoopbackTcpPeer;
using rdplatform::FindSocketProcess;
using rdtest::RawListener;
using rdtest::RawSocket;

TEST(PeerCredentials, ALoopbackPeerOfThisProcessIsOurUserAndProcess)
{
    RawListener listener;
    RawSocket client = RawSocket::Connect(listener.Port());
    RawSocket accepted = listener.Accept();
    const auto owner = FindLoopbackTcpPeer(accepted.Get());
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->userId, getuid());
    EXPECT_EQ(FindSocketProcess(owner->inode), getpid());
    const auto reverse = FindLoopbackTcpPeer(client.Get());
    ASSERT_TRUE(reverse) << "the client end learns the listener's owner the same way";
    EXPECT_NE(reverse->inode, owner->inode);
}

TEST(PeerCredentials, ADualStackPeerIsFoundThroughItsMappedAddress)
{
    RawListener listener;
    RawSocket client(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(listener.Port());
    inet_pton(AF_INET6, "::ffff:127.0.0.1", &address.sin6_addr);
    ASSERT_EQ(connect(client.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    RawSocket accepted = listener.Accept();
    const auto owner = FindLoopbackTcpPeer(accepted.Get());
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->userId, getuid());
}

TEST(PeerCredentials, NoOwnerWithoutAPeerThatStillHoldsItsSocket)
{
    RawListener listener;
    EXPECT_FALSE(FindLoopbackTcpPeer(listener.Get())) << "a listener has no peer";
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_FALSE(FindLoopbackTcpPeer(pair[0])) << "not TCP";
    close(pair[0]);
    close(pair[1]);
    {
        RawSocket client = RawSocket::Connect(listener.Port());
    } // closed before the accept: the kernel keeps a socket without an owner for a while
    RawSocket accepted = listener.Accept();
    EXPECT_FALSE(FindLoopbackTcpPeer(accepted.Get()));
    EXPECT_FALSE(FindSocketProcess(0));
}

TEST(PeerCredentials, APeerOfAnotherUserIsThatUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    constexpr uid_t kOther = 65534;
    RawListener listener;
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    if (child == 0) {
        // Only system calls here: the parent has other threads.
        close(done[1]);
        if (syscall(SYS_setgid, kOther) != 0 || syscall(SYS_setuid, kOther) != 0)
            _exit(2);
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in address = RawSocket::Loopback(listener.Port());
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            _exit(3);
        char byte;
        (void)!read(done[0], &byte, 1); // holds the connection until the parent has looked
        _exit(0);
    }
    close(done[0]);
    RawSocket accepted = listener.Accept();
    const auto owner = FindLoopbackTcpPeer(accepted.Get());
    const auto process = owner ? FindSocketProcess(owner->inode) : std::nullopt;
    close(done[1]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->userId, kOther);
    EXPECT_EQ(process, child);
}
