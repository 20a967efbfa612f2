#include "platform/UserProcessSpawn.h"

#include "platform/ProcessSpawn.h"

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rdplatform {

namespace {

// The account's primary group and all groups it is a member of, read before the fork: the child
// may only make calls that are safe after a fork of a threaded process.
struct Account {
    gid_t group = 0;
    std::vector<gid_t> groups;
};

bool ReadAccount(uint32_t uid, Account& account)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    account.group = entry.pw_gid;
    int count = 32;
    account.groups.resize(std::size_t(count));
    while (::getgrouplist(entry.pw_name, entry.pw_gid, account.groups.data(), &count) < 0) {
        if (count <= int(account.groups.size()))
            count = int(account.groups.size()) * 2;
        account.groups.resize(std::size_t(count));
    }
    account.groups.resize(std::size_t(count));
    return true;
}

// Only async-signal-safe calls from here to the exec.
[[noreturn]] void RunChild(const char* program, char* const* argv, char* const* envp, const Account* account,
                           uid_t uid, int report, int nothing, int highestDescriptor)
{
    // The handlers go before the mask opens, so that no signal runs one of ours in the child.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal)
        sigaction(signal, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    setsid();
    // Nothing it reads comes from us: a service started without standard input has a socket of
    // its own there.
    if (nothing >= 0)
        dup2(nothing, 0);
    // Every inherited descriptor but the standard three and the report pipe, which closes at exec.
    if (report > 3)
        if (::close_range(3, unsigned(report - 1), 0) != 0)
            for (int fd = 3; fd < report; ++fd)
                close(fd);
    if (::close_range(unsigned(report + 1), ~0u, 0) != 0)
        for (int fd = report + 1; fd <= highestDescriptor; ++fd)
            close(fd);
    int failure = 0;
    if (account) {
        if (setgroups(account->groups.size(), account->groups.data()) != 0 || setgid(account->group) != 0 ||
            setuid(uid) != 0 || chdir("/") != 0)
            failure = errno;
    }
    if (!failure) {
        execve(program, argv, envp);
        failure = errno;
    }
    ssize_t written;
    do
        written = write(report, &failure, sizeof failure);
    while (written < 0 && errno == EINTR);
    _exit(127);
}

} // namespace

SpawnResult SpawnAsUser(const std::string& program, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment, uint32_t uid)
{
    SpawnResult result;
    const auto hasNul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
    if (program.empty() || program.front() != '/' || hasNul(program) ||
        std::any_of(arguments.begin(), arguments.end(), hasNul) ||
        std::any_of(environment.begin(), environment.end(), hasNul)) {
        result.error = EINVAL;
        return result;
    }
    Account account;
    if (!ReadAccount(uid, account)) {
        result.error = ENOENT;
        return result;
    }
    const bool otherUser = uid != ::geteuid();
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envp = environment;
    std::vector<char*> argPointers = PointerArray(argv);
    std::vector<char*> envPointers = PointerArray(envp);
    const long openMax = ::sysconf(_SC_OPEN_MAX);
    const int highestDescriptor = openMax > 0 ? int(std::min(openMax, 65536L)) - 1 : 1023;

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        result.error = errno;
        return result;
    }
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid < 0) {
        result.error = errno;
        ::close(report[0]);
        ::close(report[1]);
        if (nothing >= 0)
            ::close(nothing);
        return result;
    }
    if (pid == 0)
        RunChild(program.c_str(), argPointers.data(), envPointers.data(), otherUser ? &account : nullptr, uid,
                 report[1], nothing, highestDescriptor);
    ::close(report[1]);
    if (nothing >= 0)
        ::close(nothing);
    int failure = 0;
    ssize_t got;
    do
        got = ::read(report[0], &failure, sizeof failure);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got > 0) {
        WaitForExit(static_cast<int32_t>(pid));
        result.error = failure ? failure : EIO;
        return result;
    }
    result.processId = static_cast<int32_t>(pid);
    return result;
}

} // namespace rdplatform
