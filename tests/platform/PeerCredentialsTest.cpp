#include "platform/PeerCredentials.h"

#include "support/ForeignPeer.h"
#include "support/RawLoopback.h"

#include <gtest/gtest.h>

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
    if (!rdtest::ForeignPeer::CanRunAsOtherUser())
        GTEST_SKIP() << "needs root to run a child as another user";
    RawListener listener;
    rdtest::ForeignPeer peer(listener.Port());
    RawSocket accepted = listener.Accept();
    const auto owner = FindLoopbackTcpPeer(accepted.Get());
    const auto process = owner ? FindSocketProcess(owner->inode) : std::nullopt;
    const pid_t child = peer.Pid();
    ASSERT_EQ(peer.Release(), 0);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->userId, rdtest::ForeignPeer::kNobody);
    EXPECT_EQ(process, child);
}
