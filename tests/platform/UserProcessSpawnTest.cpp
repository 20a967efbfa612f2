// Starting a program as a user: what the child gets of ours. A service whose standard input was
// closed when it started has a socket there, which the child must not inherit.
#include "platform/UserProcessSpawn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(UserProcessSpawnTest, TheChildKeepsNoSocketOfOursEvenInPlaceOfItsStandardInput)
{
    const uint32_t user = ::geteuid() == 0 ? 65534u : uint32_t(::geteuid());
    const int savedInput = ::dup(0);
    ASSERT_GE(savedInput, 0);
    ::close(0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const int other = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(listener, 0) << "the lowest free descriptor";
    ASSERT_GT(other, 2);
    const rdplatform::SpawnResult started = rdplatform::SpawnAsUser(
        "/bin/sh",
        {"-c", "[ -S /dev/stdin ] && exit 3; for fd in /proc/self/fd/*; do [ -S \"$fd\" ] && exit 4; done; exit 0"},
        {"PATH=/usr/bin:/bin"}, user);
    ::dup2(savedInput, 0);
    ::close(savedInput);
    ::close(other);
    ASSERT_GT(started.processId, 0) << started.error;
    const int status = rdplatform::WaitForExit(started.processId);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: a socket as its standard input, 4: another socket of ours";
}

} // namespace
