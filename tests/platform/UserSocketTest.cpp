// The socket between one user's instances: where it lives and with which modes, one bounded
// message per connection, nobody else's peer and no second listener.
#include "platform/UserSocket.h"

#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace usersockettest {
namespace {

namespace fs = std::filesystem;
using rdplatform::UserSocket;

unsigned ModeOf(const fs::path& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
}

class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::optional<std::string>& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }
    ~ScopedEnvironment() { m_old ? setenv(m_name, m_old->c_str(), 1) : unsetenv(m_name); }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// Accepts and reads what one connection sent.
UserSocket::Message Receive(UserSocket& socket)
{
    const UserSocket::Accepted accepted = socket.Accept();
    if (accepted.status != UserSocket::Status::Ok)
        return {accepted.status, {}};
    UserSocket::Message message = UserSocket::Read(accepted.fd);
    ::close(accepted.fd);
    return message;
}

// A connection as another user, from a forked child (system calls only: the test has threads);
// true when the child could connect and send.
bool SendAsNobody(const fs::path& path, const std::string& bytes)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setgid, 65534) != 0 ||
            syscall(SYS_setuid, 65534) != 0)
            _exit(2);
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.native().size());
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            _exit(3);
        _exit(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size()) ? 0 : 4);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(UserSocket, LivesInAPrivateFolderOfTheUser)
{
    rdtest::ScratchFolder scratch;
    const fs::path runtime = scratch.Path() / "run";
    fs::create_directory(runtime);
    {
        ScopedEnvironment environment("XDG_RUNTIME_DIR", runtime.string());
        const fs::path path = UserSocket::DefaultPath();
        EXPECT_EQ(path, runtime / "rondelmark" / "instance.socket");
        EXPECT_EQ(ModeOf(runtime / "rondelmark"), 0700u);

        fs::permissions(runtime / "rondelmark", fs::perms::all);
        EXPECT_EQ(UserSocket::DefaultPath(), path);
        EXPECT_EQ(ModeOf(runtime / "rondelmark"), 0700u) << "closed again";
    }
    {
        ScopedEnvironment environment("XDG_RUNTIME_DIR", std::nullopt);
        ScopedEnvironment state("XDG_STATE_HOME", (scratch.Path() / "state").string());
        EXPECT_EQ(UserSocket::DefaultPath(), scratch.Path() / "state" / "rondelmark" / "instance.socket");
        EXPECT_EQ(ModeOf(scratch.Path() / "state" / "rondelmark"), 0700u);
    }
    {
        // A socket address holds 107 bytes.
        const fs::path deep = runtime / std::string(100, 'd');
        fs::create_directory(deep);
        ScopedEnvironment environment("XDG_RUNTIME_DIR", deep.string());
        EXPECT_EQ(UserSocket::DefaultPath(), fs::path());
    }
}

TEST(UserSocket, CarriesOneBoundedMessagePerConnection)
{
    rdtest::ScratchFolder scratch;
    const fs::path path = scratch.Path() / "instance.socket";
    std::unique_ptr<UserSocket> socket = UserSocket::Listen(path);
    ASSERT_TRUE(socket);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(socket->Accept().status, UserSocket::Status::None) << "nothing waits: no blocking";

    const std::string largest(UserSocket::kMaxMessageSize, 'x');
    struct Case {
        std::string text;
        bool sent;
    };
    for (const Case& c : std::vector<Case>{{std::string("first\0second", 12), true}, {largest, true}, {largest + "y", false}, {"", false}}) {
        ASSERT_EQ(UserSocket::Send(path, c.text), c.sent) << c.text.size();
        if (!c.sent)
            continue;
        const UserSocket::Message message = Receive(*socket);
        EXPECT_EQ(message.status, UserSocket::Status::Ok);
        EXPECT_EQ(message.text, c.text) << "kept whole, bounds and all";
    }
    EXPECT_EQ(socket->Accept().status, UserSocket::Status::None) << "refused sends never connected";

    // A peer that sends more than the bound in one packet is refused, not cut to size.
    const int raw = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string over = largest + "y";
    ASSERT_EQ(::send(raw, over.data(), over.size(), 0), ssize_t(over.size()));
    EXPECT_EQ(Receive(*socket).status, UserSocket::Status::Refused);

    // One that connects and goes without a word.
    ::close(raw);
    const int silent = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const UserSocket::Accepted accepted = socket->Accept();
    ASSERT_EQ(accepted.status, UserSocket::Status::Ok);
    EXPECT_EQ(UserSocket::Read(accepted.fd).status, UserSocket::Status::None) << "not yet: no blocking";
    ::close(silent);
    EXPECT_EQ(UserSocket::Read(accepted.fd).status, UserSocket::Status::Closed);
    ::close(accepted.fd);
}

TEST(UserSocket, OneListenerAtATimeAndItsFileGoesWithIt)
{
    rdtest::ScratchFolder scratch;
    const fs::path path = scratch.Path() / "instance.socket";
    std::unique_ptr<UserSocket> first = UserSocket::Listen(path);
    ASSERT_TRUE(first);
    std::string problem;
    EXPECT_FALSE(UserSocket::Listen(path, &problem)) << "the first one still listens";
    EXPECT_EQ(problem, "another instance listens there");
    EXPECT_TRUE(UserSocket::Send(path, "still the first's"));
    EXPECT_EQ(Receive(*first).status, UserSocket::Status::Closed) << "the second one's look, without a word";
    EXPECT_EQ(Receive(*first).text, "still the first's");
    first.reset();
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    EXPECT_FALSE(UserSocket::Send(path, "nobody"));

    // A socket file whose listener died without removing it is replaced.
    const int stale = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    std::unique_ptr<UserSocket> second = UserSocket::Listen(path);
    ASSERT_TRUE(second);
    EXPECT_TRUE(UserSocket::Send(path, "to the second"));
    EXPECT_EQ(Receive(*second).text, "to the second");

    // Anything else at the path is left alone.
    second.reset();
    std::ofstream(path) << "a file";
    EXPECT_FALSE(UserSocket::Listen(path, &problem));
    EXPECT_EQ(problem, "something else is at the path");
    EXPECT_TRUE(fs::is_regular_file(path));
}

TEST(UserSocket, APeerOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a process of another user needs root";
    rdtest::ScratchFolder scratch;
    fs::permissions(scratch.Path(), fs::perms::all);
    const fs::path path = scratch.Path() / "instance.socket";
    std::unique_ptr<UserSocket> socket = UserSocket::Listen(path);
    ASSERT_TRUE(socket);
    // Opened up for the test only, so that the other user reaches the uid check.
    fs::permissions(path, fs::perms::all);
    ASSERT_TRUE(SendAsNobody(path, "from someone else"));
    EXPECT_EQ(socket->Accept().status, UserSocket::Status::Refused);
    EXPECT_EQ(socket->Accept().status, UserSocket::Status::None);

    // Nor is anything sent to a listener of another user.
    const fs::path foreign = scratch.Path() / "foreign.socket";
    int ready[2], hold[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(hold), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(hold[1]);
        ::close(ready[0]);
        if (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setgid, 65534) != 0 ||
            syscall(SYS_setuid, 65534) != 0)
            _exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, foreign.c_str(), foreign.native().size());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::fchmodat(AT_FDCWD, foreign.c_str(), 0777, 0) != 0 ||
            ::listen(fd, 4) != 0)
            _exit(3);
        (void)!::write(ready[1], "r", 1);
        char byte;
        (void)!::read(hold[0], &byte, 1);
        _exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_FALSE(UserSocket::Send(foreign, "not for them"));
    ::close(hold[1]);
    ::close(ready[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
} // namespace usersockettest
